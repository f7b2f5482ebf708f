import QtQuick
import "../Widgets"

// Vignette blur: the blur at the corners; click or drag on the image to place the sharp centre.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Vignette Blur")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Blur Size")
            target: controls.filter
            propname: "radius"
            minimum: 0
            maximum: 1000
            decimals: 1
            suffix: "px"
            sliderMax: 250
            sliderMid: 20
        }
    }
}
