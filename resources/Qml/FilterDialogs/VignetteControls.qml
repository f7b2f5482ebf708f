import QtQuick
import "../Widgets"

// Vignette: strength (negative darkens), size, softness and roundness of the rectangle.
Item {
    id: controls
    width: 300
    height: 136
    property variant filter
    property string title: qsTr("Vignette")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Strength")
            target: controls.filter
            propname: "amount"
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Size")
            target: controls.filter
            propname: "size"
            minimum: 50
            maximum: 150
            scaleFactor: 0.01
            suffix: "%"
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Softness")
            target: controls.filter
            propname: "softness"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Roundness")
            target: controls.filter
            propname: "shape"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
