import QtQuick
import "../Widgets"

// Fractal noise: the feature size and the number of octaves.
Item {
    id: controls
    width: 300
    height: 80
    property variant filter
    property string title: qsTr("Fractal Noise")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Size")
            target: controls.filter
            propname: "size"
            minimum: 1
            maximum: 10000
            suffix: "px"
            sliderMax: 1000
            sliderMid: 100
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Detail")
            target: controls.filter
            propname: "detail"
            minimum: 0
            maximum: 100
            suffix: "%"
            scaleFactor: 0.01
        }
    }
}
