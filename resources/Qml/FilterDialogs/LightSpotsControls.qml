import QtQuick
import "../Widgets"

// Light spots: how many, how large and soft, how strong; Randomise draws another pattern.
Item {
    id: controls
    width: 300
    height: 160
    property variant filter
    property string title: qsTr("Light Spots")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width; label: qsTr("Density"); target: controls.filter; propname: "density"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        SliderUpDown {
            width: controls.width; label: qsTr("Size"); target: controls.filter; propname: "size"
            minimum: 10; maximum: 500; sliderMax: 200; suffix: "px"; decimals: 0
        }
        SliderUpDown {
            width: controls.width; label: qsTr("Variation"); target: controls.filter; propname: "sizeVariation"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        SliderUpDown {
            width: controls.width; label: qsTr("Softness"); target: controls.filter; propname: "softness"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        SliderUpDown {
            width: controls.width; label: qsTr("Opacity"); target: controls.filter; propname: "opacity"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        Button {
            text: qsTr("Randomise")
            onClicked: if (controls.filter) controls.filter.randomiseSeed()
        }
    }
}
