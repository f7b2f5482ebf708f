import QtQuick
import "../Widgets"

// The effect brush's controls: the preset button, the effect, its colour, amount or radius as the
// effect uses them, brush size and opacity. No undo history.
Item {
    id: controls
    property var tool: null
    property var settings: tool && tool.settings ? tool.settings : null
    property int mode: tool ? tool.mode : 0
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
        ComboBox {
            width: 100
            anchors.verticalCenter: parent.verticalCenter
            model: [qsTr("Saturate"), qsTr("Desaturate"), qsTr("Colorize"), qsTr("Blur"), qsTr("Sharpen"),
                qsTr("Surface Blur"), qsTr("Boost Detail"), qsTr("Boost Clarity"), qsTr("Smooth Skin")]
            tooltip: qsTr("Fx Mode")
            selected: controls.mode
            onSelectedChanged: {
                if (controls.tool && selected !== controls.tool.mode) controls.tool.mode = selected
            }
        }
        ColourButton {
            width: 40
            height: 30
            visible: controls.mode === 2
            target: controls.tool
            propname: "colour"
        }
        PopupVSlider {
            preferredWidth: 80
            visible: [0, 1, 4, 6, 7, 8].indexOf(controls.mode) >= 0
            target: controls.tool
            propname: "amount"
            minimum: 1
            maximum: 100
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
            label: qsTr("Amount")
            tooltip: qsTr("Effect Strength")
        }
        PopupVSlider {
            preferredWidth: 80
            visible: controls.mode === 3 || controls.mode === 5
            target: controls.tool
            propname: "radius"
            minimum: 1
            maximum: 50
            sliderMid: 10
            decimals: 0
            suffix: "px"
            label: qsTr("Radius")
            tooltip: qsTr("Blur Radius")
        }
        PopupVSlider {
            preferredWidth: 50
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
            preferredWidth: 80
            target: controls.settings
            propname: "opacity"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
            label: qsTr("Opacity")
            tooltip: qsTr("Brush Opacity")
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
