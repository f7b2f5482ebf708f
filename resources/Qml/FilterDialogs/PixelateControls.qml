import QtQuick
import "../Widgets"

// Pixelate: the block size.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Pixelate")

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Size")
            target: controls.filter
            propname: "size"
            minimum: 1
            maximum: 1000
            decimals: 0
            suffix: "px"
            sliderMax: 1000
            sliderMid: 50
        }
    }
}
