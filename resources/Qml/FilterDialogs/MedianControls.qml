import QtQuick
import "../Widgets"

// Median: the window radius and the rank taken in it.
Item {
    id: controls
    width: 300
    height: 60
    property variant filter
    property string title: qsTr("Median")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Radius")
            target: controls.filter
            propname: "radius"
            minimum: 1
            maximum: 50
            suffix: "px"
            sliderMid: 30
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Percentile")
            target: controls.filter
            propname: "percentile"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
