import QtQuick
import "../Widgets"

// Gaussian blur: the standard deviation in pixels.
Item {
    id: controls
    width: 300
    height: 30
    property variant filter
    property string title: qsTr("Gaussian Blur")

    function setController(controller) { filter = controller }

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
