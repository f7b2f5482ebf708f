import QtQuick
import "../Widgets"

// Sharpen: the amount of the luminance difference added back and the blur radius.
Item {
    id: controls
    width: 300
    height: 60
    property variant filter
    property string title: qsTr("Sharpen")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Amount")
            target: controls.filter
            propname: "amount"
            minimum: 0
            maximum: 500
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
            sliderMid: 100
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Radius")
            target: controls.filter
            propname: "radius"
            minimum: 0.1
            maximum: 20
            decimals: 1
            suffix: "px"
            sliderMid: 5
        }
    }
}
