import QtQuick
import Morvanta 1.0
import "../Widgets"
import ".."

// The flood fill's controls: fill colour, opacity, blend mode, and the antialias, contiguous and
// sample-all-layers switches.
Item {
    id: controls
    property var tool: null
    height: 30

    BlendModes { id: blendModes }

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        // The colour swatch opens the sliding colour panel above it.
        Rectangle {
            id: colourButton
            objectName: "colourButton"
            anchors.margins: 2
            width: 40
            height: 30
            color: controls.tool && controls.tool.fillColour.valid ? controls.tool.fillColour : "black"
            border.color: "black"
            border.width: 1
            property string tooltip: qsTr("Fill Color")
            MouseArea {
                anchors.fill: parent
                onPressed: colourPanel.toggleVisible()
            }
            ColourPanel {
                id: colourPanel
                objectName: "colourPanel"
                x: 0
                y: -height - 4
                target: controls.tool
                propname: "fillColour"
            }
        }
        PopupVSlider {
            preferredWidth: 100
            target: controls.tool
            propname: "opacity"
            minimum: 1
            maximum: 100
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
            label: qsTr("Opacity")
            tooltip: qsTr("Fill Opacity")
        }
        ComboBox {
            id: blendCombo
            width: 100
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            model: blendModes
            tooltip: qsTr("Blend Mode")
            function indexOfMode(mode) {
                for (var i = 0; i < blendModes.count; ++i)
                    if (blendModes.get(i).mode === mode) return i
                return 0
            }
            function follow() { selected = controls.tool ? indexOfMode(controls.tool.blendMode) : 0 }
            Component.onCompleted: follow()
            Connections {
                target: controls.tool
                function onBlendModeChanged() { blendCombo.follow() }
            }
            onSelectedChanged: {
                if (!controls.tool) return
                var mode = blendModes.get(selected).mode
                if (mode >= 0 && mode !== controls.tool.blendMode) app.setNoUndo(controls.tool, "blendMode", mode)
            }
        }
        Item { width: 20; height: 1 }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: controls.tool
            propname: "antialias"
            label: qsTr("Antialias")
            tooltip: qsTr("Antialias fill edges")
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: controls.tool
            propname: "contiguous"
            label: qsTr("Contiguous")
            tooltip: qsTr("Fill only connected regions")
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: controls.tool
            propname: "sampleAllLayers"
            label: qsTr("Sample All Layers")
            tooltip: qsTr("Sample from merged layers")
        }
    }
}
