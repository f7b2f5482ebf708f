import QtQuick
import "../Widgets"

// Radial Blur: the arc in degrees; the centre is dragged on the canvas.
Item {
    id: controls
    width: 300
    height: 34
    property variant filter
    property string title: qsTr("Radial Blur")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Angle")
            target: controls.filter
            propname: "angle"
            minimum: 0
            maximum: 15
            scaleFactor: Math.PI / 180
            suffix: "°"
            decimals: 2
        }
    }
}
