import QtQuick
import "../Widgets"

// High pass: the radius of the blur subtracted from the image.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("High Pass")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Radius")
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
