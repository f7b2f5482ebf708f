import QtQuick
import "../Widgets"

// Local contrast: unsharp masking at a large radius.
Item {
    id: controls
    width: 300
    height: 80
    property variant filter
    property string title: qsTr("Local Contrast")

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
            minimum: 1
            maximum: 250
            decimals: 0
            suffix: "px"
            sliderMid: 20
        }
    }
}
