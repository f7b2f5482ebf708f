import QtQuick
import "../Widgets"

// Rotate Hue: the hue shift in degrees.
Item {
    id: controls
    width: 300
    height: 34
    property variant filter
    property string title: qsTr("Rotate Hue")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Hue Shift")
            target: controls.filter
            propname: "hueShift"
            minimum: -180
            maximum: 180
            scaleFactor: Math.PI / 180
            suffix: "°"
        }
    }
}
