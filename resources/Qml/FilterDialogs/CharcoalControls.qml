import QtQuick
import "../Widgets"

// Charcoal: tone, band softness and stroke length.
Item {
    id: controls
    width: 300
    height: 100
    property variant filter
    property string title: qsTr("Charcoal")

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Lightness")
            target: controls.filter
            propname: "lightness"
            minimum: 0
            maximum: 100
            decimals: 0
            suffix: "%"
            scaleFactor: 0.01
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Softness")
            target: controls.filter
            propname: "softness"
            minimum: 0
            maximum: 100
            decimals: 0
            suffix: "%"
            scaleFactor: 0.01
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Stroke Length")
            target: controls.filter
            propname: "amount"
            minimum: 10
            maximum: 150
            decimals: 0
            suffix: "px"
        }
    }
}
