import QtQuick
import "../Widgets"

// Charcoal and chalk: stroke size, brightness, stroke density and the paper colour.
Item {
    id: controls
    width: 300
    height: 130
    property variant filter
    property string title: qsTr("Charcoal and Chalk")

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Stroke Size")
            target: controls.filter
            propname: "size"
            minimum: 10
            maximum: 100
            decimals: 0
            suffix: "px"
            sliderMid: 30
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Brightness")
            target: controls.filter
            propname: "brightness"
            minimum: 0
            maximum: 100
            decimals: 0
            suffix: "%"
            scaleFactor: 0.01
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Stroke Density")
            target: controls.filter
            propname: "strokeDensity"
            minimum: 0
            maximum: 100
            decimals: 0
            suffix: "%"
            scaleFactor: 0.01
        }
        Row {
            spacing: 8
            Text {
                width: 90
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Paper Color")
                color: "#f0f0f0"
                font.pixelSize: 12
            }
            ColourButton {
                target: controls.filter
                propname: "bgCol"
            }
        }
    }
}
