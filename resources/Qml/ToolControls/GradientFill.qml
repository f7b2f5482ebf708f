import QtQuick
import Morvanta 1.0
import "../Widgets"
import ".."

// The gradient tool's controls: the ramp (a press opens its editor), the ramp type, opacity, blend
// mode, "Repeat" and "Reverse".
Item {
    id: controls
    property var tool: null
    height: 30

    PopupPanel {
        id: editorPanel
        objectName: "gradientEditorPanel"
        width: 260
        height: 210
        x: 0
        y: -height
        content: Component {
            Item {
                GradientEditor {
                    anchors.horizontalCenter: parent.horizontalCenter
                    gradient: controls.tool ? controls.tool.gradient : null
                }
            }
        }
    }

    BlendModes { id: blendModes }

    Row {
        height: parent.height
        spacing: 10

        GradientPreview {
            objectName: "rampPreview"
            width: 100
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            gradient: controls.tool ? controls.tool.gradient : null
            MouseArea {
                anchors.fill: parent
                onPressed: editorPanel.toggleVisible()
            }
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            scaleOnSelected: true
            isChecked: controls.tool !== null && controls.tool.type === 0
            tooltip: qsTr("Linear Gradient")
            unselectedImage: "../Images/Icons/LinearGradient.png"
            selectedImage: "../Images/Icons/LinearGradientSelected.png"
            onClicked: if (controls.tool) controls.tool.type = 0
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            scaleOnSelected: true
            isChecked: controls.tool !== null && controls.tool.type === 1
            tooltip: qsTr("Radial Gradient")
            unselectedImage: "../Images/Icons/RadialGradient.png"
            selectedImage: "../Images/Icons/RadialGradientSelected.png"
            onClicked: if (controls.tool) controls.tool.type = 1
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            scaleOnSelected: true
            isChecked: controls.tool !== null && controls.tool.type === 2
            tooltip: qsTr("Angle Gradient")
            unselectedImage: "../Images/Icons/AngleGradient.png"
            selectedImage: "../Images/Icons/AngleGradientSelected.png"
            onClicked: if (controls.tool) controls.tool.type = 2
        }
        PopupVSlider {
            preferredWidth: 100
            height: parent.height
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
            propname: "wrap"
            label: qsTr("Repeat")
            tooltip: qsTr("Repeat the gradient")
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: controls.tool
            propname: "reverse"
            label: qsTr("Reverse")
            tooltip: qsTr("Reverse the gradient")
        }
    }
}
