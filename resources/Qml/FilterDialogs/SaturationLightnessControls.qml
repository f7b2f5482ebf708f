import QtQuick
import "../Widgets"

// Hue/Saturation: hue shift in degrees, saturation and lightness.
Item {
    id: controls
    width: 300
    height: 102
    property variant filter
    property string title: qsTr("Hue/Saturation")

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
        SliderUpDown {
            width: controls.width
            label: qsTr("Saturation")
            target: controls.filter
            propname: "saturation"
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Lightness")
            target: controls.filter
            propname: "lightness"
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
