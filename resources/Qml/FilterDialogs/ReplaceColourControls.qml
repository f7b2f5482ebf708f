import QtQuick
import "../Widgets"

// Replace Color: the new hue, saturation and lightness, the softness and the target colour, picked on the canvas.
Item {
    id: controls
    width: 300
    height: 300
    property variant filter
    property string title: qsTr("Replace Color")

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
            label: qsTr("Softness")
            target: controls.filter
            propname: "softness"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
        Row {
            spacing: 12
            ColourButton { width: 50; height: 30; target: controls.filter; propname: "targetCol" }
            Text { text: qsTr("Target Color"); color: "#e0e0e0"; anchors.verticalCenter: parent.verticalCenter }
        }
    }
}
