import QtQuick
import "../Widgets"

// Surface blur: the window size and how strong an edge must be to stay.
Item {
    id: controls
    width: 300
    height: 60
    property variant filter
    property string title: qsTr("Surface Blur")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Blur Size")
            target: controls.filter
            propname: "radius"
            minimum: 0
            maximum: 100
            decimals: 1
            suffix: "px"
            sliderMax: 50
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Edge Sensitivity")
            target: controls.filter
            propname: "threshold"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
        }
    }
}
