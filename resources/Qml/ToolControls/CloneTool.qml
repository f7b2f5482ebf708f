import QtQuick
import "../Widgets"

// The clone tool's controls: presets, sample point button, size, opacity and "Keep Sample Point".
Item {
    id: controls
    property var tool: null
    property var settings: tool && tool.settings ? tool.settings : null
    height: 30

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        PresetButton {
            anchors.verticalCenter: parent.verticalCenter
            brush: controls.settings
            panelVisible: presetsPanel.shown
            onToggled: presetsPanel.toggle()
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            unselectedImage: "../Images/Target.png"
            selectedImage: "../Images/Target.png"
            tooltip: qsTr("Set Sample Point")
            onClicked: if (controls.tool) controls.tool.selectSamplePoint()
        }
        PopupVSlider {
            preferredWidth: 110
            target: controls.settings
            propname: "size"
            minimum: 1
            maximum: 500
            sliderMid: 70
            decimals: 0
            suffix: "px"
            label: qsTr("Size")
            tooltip: qsTr("Brush Diameter")
            onDragStarted: if (controls.tool) controls.tool.sizePreviewOpacity = 1
            onDragEnded: if (controls.tool) controls.tool.sizePreviewOpacity = 0
        }
        PopupVSlider {
            preferredWidth: 110
            target: controls.settings
            propname: "opacity"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
            label: qsTr("Opacity")
            tooltip: qsTr("Opacity of brush strokes")
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: controls.tool
            propname: "keepSamplePoint"
            label: qsTr("Keep Sample Point")
            tooltip: qsTr("Keep the same starting sample point for each stroke")
        }
    }

    BrushPresetsPanel {
        id: presetsPanel
        x: 0
        y: -height - 12
        z: 10
        brush: controls.settings
    }
}
