import QtQuick
import "../Widgets"

// Vibrance: the chroma gain (the over-saturation limit has no control).
Item {
    id: controls
    width: 300
    height: 34
    property variant filter
    property string title: qsTr("Vibrance")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Vibrance")
            target: controls.filter
            propname: "saturation"
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
