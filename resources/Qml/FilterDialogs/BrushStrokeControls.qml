import QtQuick
import "../Widgets"

// Brush strokes: the brush size.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Brush Strokes")

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Brush Size")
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
