import QtQuick
import "../Widgets"

// Light glow: glow and sparkle around the point clicked on the image, in one colour.
Item {
    id: controls
    width: 300
    height: 200
    property variant filter
    property string title: qsTr("Light Glow")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width; label: qsTr("Glow Strength"); target: controls.filter; propname: "glowStrength"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        SliderUpDown {
            width: controls.width; label: qsTr("Glow Size"); target: controls.filter; propname: "glowSize"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        SliderUpDown {
            width: controls.width; label: qsTr("Sparkle Strength"); target: controls.filter; propname: "sparkleStrength"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        SliderUpDown {
            width: controls.width; label: qsTr("Sparkle Size"); target: controls.filter; propname: "sparkleSize"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        SliderUpDown {
            width: controls.width; label: qsTr("Sparkle Density"); target: controls.filter; propname: "sparkleDensity"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        Row {
            spacing: 12
            ColourButton { width: 60; height: 24; target: controls.filter; propname: "lightCol" }
            Text { text: qsTr("Light Color"); color: "#e0e0e0"; anchors.verticalCenter: parent.verticalCenter }
        }
    }
}
