import QtQuick
import "../Widgets"

// Zoom Blur: the streak length; the centre is dragged on the canvas.
Item {
    id: controls
    width: 300
    height: 34
    property variant filter
    property string title: qsTr("Zoom Blur")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Amount")
            target: controls.filter
            propname: "amount"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
