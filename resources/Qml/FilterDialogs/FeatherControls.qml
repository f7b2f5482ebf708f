import QtQuick
import "../Widgets"

// Selection feathering: the blur radius of the selection mask in pixels.
Item {
    id: controls
    width: 300
    height: 30
    property variant filter
    property string title: qsTr("Feather Selection")

    function setController(controller) { filter = controller }

    SliderUpDown {
        width: controls.width
        label: qsTr("Radius")
        target: controls.filter
        propname: "radius"
        minimum: 0
        maximum: 1000
        suffix: "px"
        sliderMax: 250
        sliderMid: 20
    }
}
