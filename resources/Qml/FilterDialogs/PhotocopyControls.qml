import QtQuick
import "../Widgets"

// Photocopy: the detail size and the darkness of the lines.
Item {
    id: controls
    width: 300
    height: 60
    property variant filter
    property string title: qsTr("Photocopy")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Detail")
            target: controls.filter
            propname: "radius"
            minimum: 1
            maximum: 250
            decimals: 0
            suffix: "px"
            sliderMax: 50
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Strength")
            target: controls.filter
            propname: "strength"
            minimum: 1
            maximum: 100
            scaleFactor: 0.2
            decimals: 0
            suffix: "%"
        }
    }
}
