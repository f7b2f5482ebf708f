import QtQuick
import "../Widgets"

// Sketch: the length of the strokes.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Sketch")

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Stroke Length")
            target: controls.filter
            propname: "amount"
            minimum: 0
            maximum: 200
            decimals: 0
            suffix: "px"
        }
    }
}
