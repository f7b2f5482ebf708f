import QtQuick
import "../Widgets"

// Shrink or expand the selection by a number of pixels.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Shrink/Expand Selection")

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Amount")
            target: controls.filter
            propname: "radius"
            minimum: -250
            maximum: 250
            decimals: 0
            suffix: "px"
            sliderMin: -50
            sliderMax: 50
        }
    }
}
