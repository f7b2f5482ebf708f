import QtQuick
import "../Widgets"

// Grid: the cell size, the line thickness and whether the layer's alpha is kept.
Item {
    id: controls
    width: 300
    height: 80
    property variant filter
    property string title: qsTr("Grid")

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
        SliderUpDown {
            width: controls.width
            label: qsTr("Thickness")
            target: controls.filter
            propname: "thickness"
            minimum: 0
            maximum: 100
            suffix: "%"
            scaleFactor: 0.01
        }
        CheckBox {
            label: qsTr("Keep Alpha")
            tooltip: qsTr("Keep the alpha value from the source layer")
            target: controls.filter
            propname: "keepAlpha"
        }
    }
}
