import QtQuick
import "../Widgets"

// Paint drops: the drop size.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: controls.filter ? controls.filter.name : ""

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Size")
            target: controls.filter
            propname: "size"
            minimum: 10
            maximum: 100
            decimals: 0
            suffix: "px"
            sliderMid: 30
        }
    }
}
