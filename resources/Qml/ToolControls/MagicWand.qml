import QtQuick
import "../Widgets"

// The magic wand's controls: the combine mode (replace, add, remove), the feather radius and the
// contiguous, sample-all-layers and luma-only switches. A click commits at once: no Accept or Cancel.
Item {
    id: wandControls
    property var tool: null
    height: 30

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            unselectedImage: "../Images/Icons/ModeReplace.png"
            selectedImage: "../Images/Icons/ModeReplaceSelected.png"
            scaleOnSelected: true
            isChecked: wandControls.tool ? wandControls.tool.combineMode === 0 : false
            tooltip: qsTr("Replace Selection")
            onClicked: if (wandControls.tool) wandControls.tool.combineMode = 0
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            unselectedImage: "../Images/Icons/ModeAdd.png"
            selectedImage: "../Images/Icons/ModeAddSelected.png"
            scaleOnSelected: true
            isChecked: wandControls.tool ? wandControls.tool.combineMode === 1 : false
            tooltip: qsTr("Add To Selection")
            onClicked: if (wandControls.tool) wandControls.tool.combineMode = 1
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            unselectedImage: "../Images/Icons/ModeSubtract.png"
            selectedImage: "../Images/Icons/ModeSubtractSelected.png"
            scaleOnSelected: true
            isChecked: wandControls.tool ? wandControls.tool.combineMode === 2 : false
            tooltip: qsTr("Remove From Selection")
            onClicked: if (wandControls.tool) wandControls.tool.combineMode = 2
        }
        PopupVSlider {
            preferredWidth: 70
            anchors.verticalCenter: parent.verticalCenter
            target: wandControls.tool
            propname: "featherSize"
            minimum: 0
            maximum: 250
            sliderMid: 20
            decimals: 0
            suffix: "px"
            label: qsTr("Feather")
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: wandControls.tool
            propname: "contiguous"
            label: qsTr("Contiguous")
            tooltip: qsTr("Select only connected regions")
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: wandControls.tool
            propname: "sampleAllLayers"
            label: qsTr("Sample All Layers")
            tooltip: qsTr("Sample from merged layers")
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: wandControls.tool
            propname: "lumaOnly"
            label: qsTr("Luma Only")
            tooltip: qsTr("Only use the luminosity to determine color similarity")
        }
    }
}
