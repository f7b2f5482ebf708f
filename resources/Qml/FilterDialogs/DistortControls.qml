import QtQuick
import "../Widgets"

// Texture distortions: the largest displacement and the texture's scale.
Item {
    id: controls
    width: 300
    height: 60
    property variant filter
    property string title: controls.filter ? controls.filter.name : ""

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Amount")
            target: controls.filter
            propname: "amount"
            minimum: 0
            maximum: 500
            decimals: 0
            suffix: "px"
            sliderMid: 100
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Scale")
            target: controls.filter
            propname: "scale"
            minimum: 25
            maximum: 400
            decimals: 0
            suffix: "%"
            scaleFactor: 0.01
            sliderMid: 100
        }
    }
}
