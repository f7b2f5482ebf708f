import QtQuick
import "../Widgets"

// The dodge/burn brush's controls: the preset button, dodge or burn, the tonal range, the amount and
// the brush size. No undo history.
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
            width: 24
            height: 24
            unselectedImage: "../Images/Icons/Dodge.png"
            selectedImage: "../Images/Icons/DodgeSelected.png"
            scaleOnSelected: true
            isChecked: controls.tool ? controls.tool.isDodgeMode : false
            tooltip: qsTr("Dodge (Z)")
            onClicked: if (controls.tool) controls.tool.isDodgeMode = true
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            unselectedImage: "../Images/Icons/Burn.png"
            selectedImage: "../Images/Icons/BurnSelected.png"
            scaleOnSelected: true
            isChecked: controls.tool ? !controls.tool.isDodgeMode : false
            tooltip: qsTr("Burn (Z)")
            onClicked: if (controls.tool) controls.tool.isDodgeMode = false
        }
        ComboBox {
            width: 100
            anchors.verticalCenter: parent.verticalCenter
            model: [qsTr("Highlights"), qsTr("Midtones"), qsTr("Shadows")]
            selected: controls.tool ? controls.tool.range : 1
            onSelectedChanged: {
                if (controls.tool && selected !== controls.tool.range) controls.tool.range = selected
            }
        }
        PopupVSlider {
            preferredWidth: 80
            target: controls.tool
            propname: "amount"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
            label: qsTr("Amount")
            tooltip: qsTr("Amount to dodge/burn")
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
    }

    BrushPresetsPanel {
        id: presetsPanel
        x: 0
        y: -height - 12
        z: 10
        brush: controls.settings
    }
}
