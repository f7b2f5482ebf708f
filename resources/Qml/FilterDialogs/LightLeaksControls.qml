import QtQuick
import "../Widgets"

// Light Leaks: how many splats and how strong; Randomise draws another pattern.
Item {
    id: controls
    width: 300
    height: 100
    property variant filter
    property string title: qsTr("Light Leaks")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width; label: qsTr("Density"); target: controls.filter; propname: "density"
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
