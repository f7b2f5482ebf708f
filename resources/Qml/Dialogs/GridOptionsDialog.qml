import QtQuick
import "../Widgets"

// Grid Options: the grid's cell size, whether it shows and whether moves snap to it. Every change shows
// on the canvas at once; Cancel puts the grid back.
Item {
    id: page
    width: 300
    height: 140
    property var controller: null
    property string title: qsTr("Grid Options")

    function setController(c) { controller = c }

    Column {
        x: 10
        y: 10
        spacing: 10
        SliderUpDown {
            objectName: "xSizeSlider"
            width: 280
            label: qsTr("X-Size")
            target: page.controller
            propname: "xRes"
            minimum: 1
            maximum: 10000
            sliderMax: 1000
            sliderMid: 100
            suffix: "px"
        }
        SliderUpDown {
            objectName: "ySizeSlider"
            width: 280
            label: qsTr("Y-Size")
            target: page.controller
            propname: "yRes"
            minimum: 1
            maximum: 10000
            sliderMax: 1000
            sliderMid: 100
            suffix: "px"
        }
        Row {
            spacing: 20
            CheckBox {
                objectName: "showGridCheck"
                label: qsTr("Show Grid")
                target: page.controller
                propname: "showGrid"
            }
            CheckBox {
                objectName: "snapToGridCheck"
                label: qsTr("Snap To Grid")
                target: page.controller
                propname: "snapToGrid"
            }
        }
    }
}
