import QtQuick
import "../Widgets"

// Checker: the square size and whether the layer's alpha is kept.
Item {
    id: controls
    width: 300
    height: 60
    property variant filter
    property string title: qsTr("Checker")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Size")
            target: controls.filter
            propname: "size"
            minimum: 1
            maximum: 10000
            suffix: "px"
            sliderMax: 1000
            sliderMid: 100
        }
        CheckBox {
            label: qsTr("Keep Alpha")
            tooltip: qsTr("Keep the alpha value from the source layer")
            target: controls.filter
            propname: "keepAlpha"
        }
    }
}
