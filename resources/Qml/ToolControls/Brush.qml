import QtQuick
import "../Widgets"

// The paintbrush's controls: colour, size, opacity, blend mode and edge wrapping of tool.settings.
// Brush settings have no undo history.
Item {
    id: controls
    property var tool: null
    property var settings: tool && tool.settings ? tool.settings : null
    readonly property var blendModes: [qsTr("Normal"), qsTr("Multiply"), qsTr("Screen"), qsTr("Overlay"),
        qsTr("Soft Light"), qsTr("Hard Light"), qsTr("Colour Burn"), qsTr("Colour Dodge"), qsTr("Linear Burn"),
        qsTr("Add"), qsTr("Subtract"), qsTr("Difference"), qsTr("Lighten"), qsTr("Darken"), qsTr("Luminance"),
        qsTr("Colour"), qsTr("Linear Light"), qsTr("Pin Light"), qsTr("Vivid Light"), qsTr("Exclusion")]
    height: 30

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        // The colour swatch opens the sliding colour panel above it.
        Rectangle {
            id: colourButton
            objectName: "colourButton"
            width: 40
            height: 30
            color: controls.settings ? controls.settings.baseCol : "black"
            border.color: "black"
            border.width: 1
            property string tooltip: qsTr("Brush Colour")
            MouseArea {
                anchors.fill: parent
                onClicked: colourPanel.toggleVisible()
            }
            ColourPanel {
                id: colourPanel
                objectName: "colourPanel"
                x: 0
                y: -height - 4
                target: controls.settings
                propname: "baseCol"
            }
        }
        PresetButton {
            anchors.verticalCenter: parent.verticalCenter
            brush: controls.settings
            panelVisible: presetsPanel.shown
            onToggled: presetsPanel.toggle()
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
        ComboBox {
            width: 110
            anchors.verticalCenter: parent.verticalCenter
            model: controls.blendModes
            tooltip: qsTr("Blend Mode")
            selected: controls.settings ? controls.settings.blendMode : 0
            onSelectedChanged: {
                if (controls.settings && selected !== controls.settings.blendMode)
                    app.setNoUndo(controls.settings, "blendMode", selected)
            }
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: controls.settings
            propname: "wrapEdges"
            label: qsTr("Wrap Edges")
            tooltip: qsTr("Wrap strokes across the edges of the canvas")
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
