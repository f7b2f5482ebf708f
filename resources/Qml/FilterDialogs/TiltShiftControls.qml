import QtQuick
import "../Widgets"

// Tilt shift: the blur away from the focus line and the height of the band it grows over; click or drag on the image to place the line.
Item {
    id: controls
    width: 300
    height: 60
    property variant filter
    property string title: qsTr("Tilt Shift")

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
        SliderUpDown {
            width: controls.width
            label: qsTr("Falloff")
            target: controls.filter
            propname: "falloff"
            minimum: 0
            maximum: 200
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
            sliderMax: 150
        }
    }
}
