import QtQuick
import "../Widgets"

// The spot heal tool's controls: the brush size (at most 100 pixels).
Item {
    id: controls
    property var tool: null
    property var settings: tool && tool.settings ? tool.settings : null
    height: 30

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        PopupVSlider {
            preferredWidth: 110
            target: controls.settings
            propname: "size"
            minimum: 1
            maximum: 100
            sliderMid: 20
            decimals: 0
            suffix: "px"
            label: qsTr("Size")
            tooltip: qsTr("Brush Diameter")
            onDragStarted: if (controls.tool) controls.tool.sizePreviewOpacity = 1
            onDragEnded: if (controls.tool) controls.tool.sizePreviewOpacity = 0
        }
    }
}
