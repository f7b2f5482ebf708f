import QtQuick
import "../Widgets"

// Drop shadow: distance, softness and opacity of the shadow, and its direction on a dial.
Item {
    id: controls
    width: 320
    height: 100
    property variant filter
    property string title: qsTr("Drop Shadow")

    function setController(controller) { filter = controller }

    Column {
        id: sliders
        spacing: 4
        SliderUpDown {
            width: 180
            label: qsTr("Distance")
            target: controls.filter
            propname: "distance"
            minimum: 0
            maximum: 100
            decimals: 0
            suffix: "px"
        }
        SliderUpDown {
            width: 180
            label: qsTr("Softness")
            target: controls.filter
            propname: "radius"
            minimum: 0
            maximum: 100
            decimals: 0
            suffix: "px"
        }
        SliderUpDown {
            width: 180
            label: qsTr("Opacity")
            target: controls.filter
            propname: "opacity"
            minimum: 0
            maximum: 100
            decimals: 0
            suffix: "%"
            scaleFactor: 0.01
        }
    }
    AngleControl {
        x: 190
        anchors.verticalCenter: sliders.verticalCenter
        label: qsTr("Angle")
        tooltip: qsTr("Shadow Angle")
        target: controls.filter
        propname: "angle"
        isRadians: false
    }
}
