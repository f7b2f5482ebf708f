import QtQuick
import "../Widgets"

// Wave: feature width, displacement height and vertical variation.
Item {
    id: controls
    width: 300
    height: 100
    property variant filter
    property string title: qsTr("Wave")

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Width")
            target: controls.filter
            propname: "frequency"
            minimum: 1
            maximum: 1000
            decimals: 0
            suffix: "px"
            sliderMid: 100
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Height")
            target: controls.filter
            propname: "amplitude"
            minimum: 0
            maximum: 200
            decimals: 0
            suffix: "px"
            sliderMid: 50
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Variation")
            target: controls.filter
            propname: "variation"
            minimum: 1
            maximum: 200
            decimals: 0
            suffix: "%"
            scaleFactor: 0.01
        }
    }
}
