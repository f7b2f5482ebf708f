import QtQuick
import "../Widgets"

// Split Tone: hue and strength of the shadow and highlight toning, side by side, and the balance
// between them.
Item {
    id: controls
    width: 400
    height: 240
    property variant filter
    property string title: qsTr("Split Tone")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        Row {
            spacing: 10
            Column {
                width: (controls.width - 10) / 2
                spacing: 4
                Text { text: qsTr("Shadows"); color: "#e0e0e0" }
                HueSaturationWheel {
                    objectName: "shadowHueWheel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    target: controls.filter
                    propHue: "shadowHue"
                }
                SliderUpDown {
                    width: parent.width
                    label: qsTr("Saturation")
                    target: controls.filter
                    propname: "shadowSat"
                    minimum: 0
                    maximum: 100
                    scaleFactor: 0.01
                    suffix: "%"
                }
            }
            Column {
                width: (controls.width - 10) / 2
                spacing: 4
                Text { text: qsTr("Highlights"); color: "#e0e0e0" }
                HueSaturationWheel {
                    objectName: "highlightHueWheel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    target: controls.filter
                    propHue: "highlightHue"
                }
                SliderUpDown {
                    width: parent.width
                    label: qsTr("Saturation")
                    target: controls.filter
                    propname: "highlightSat"
                    minimum: 0
                    maximum: 100
                    scaleFactor: 0.01
                    suffix: "%"
                }
            }
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Balance")
            target: controls.filter
            propname: "balance"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
