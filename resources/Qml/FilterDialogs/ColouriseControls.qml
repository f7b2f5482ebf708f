import QtQuick
import "../Widgets"

// Colorize: the ramp's hue (a fraction of the colour circle), saturation, lightness and blend.
Item {
    id: controls
    width: 300
    height: 260
    property variant filter
    property string title: qsTr("Colorize")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        HueSaturationWheel {
            objectName: "hueWheel"
            anchors.horizontalCenter: parent.horizontalCenter
            target: controls.filter
            propHue: "hue"
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Saturation")
            target: controls.filter
            propname: "saturation"
            minimum: 0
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
        SliderUpDown {
            width: controls.width
            label: qsTr("Blend")
            target: controls.filter
            propname: "amount"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
