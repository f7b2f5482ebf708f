import QtQuick
import "../Widgets"

// Halftone: the dot cell size.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Halftone")

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Dot Size")
            target: controls.filter
            propname: "size"
            minimum: 1
            maximum: 100
            decimals: 0
            suffix: "px"
            sliderMax: 100
            sliderMid: 20
            labelWidth: 50
        }
    }
}
