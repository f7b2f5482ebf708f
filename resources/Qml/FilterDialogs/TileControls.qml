import QtQuick
import "../Widgets"

// Tile: the wrap-around shift.
Item {
    id: controls
    width: 300
    height: 80
    property variant filter
    property string title: qsTr("Tile")

    function setController(controller) { filter = controller }

    Column {
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("X-Offset")
            target: controls.filter
            propname: "xOffset"
            minimum: -10000
            maximum: 10000
            decimals: 0
            suffix: "px"
            sliderMin: -1000
            sliderMax: 1000
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Y-Offset")
            target: controls.filter
            propname: "yOffset"
            minimum: -10000
            maximum: 10000
            decimals: 0
            suffix: "px"
            sliderMin: -1000
            sliderMax: 1000
        }
    }
}
