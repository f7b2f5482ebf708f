import QtQuick
import "../Widgets"

// The lasso selection controls: the combine mode (replace, add, remove) and the feather radius.
Item {
    id: lassoControls
    property var tool: null
    height: 30

    Row {
        id: leftRow
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            unselectedImage: "../Images/Icons/ModeReplace.png"
            selectedImage: "../Images/Icons/ModeReplaceSelected.png"
            scaleOnSelected: true
            isChecked: lassoControls.tool ? lassoControls.tool.combineMode === 0 : false
            tooltip: qsTr("Replace Selection")
            onClicked: if (lassoControls.tool) lassoControls.tool.combineMode = 0
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            unselectedImage: "../Images/Icons/ModeAdd.png"
            selectedImage: "../Images/Icons/ModeAddSelected.png"
            scaleOnSelected: true
            isChecked: lassoControls.tool ? lassoControls.tool.combineMode === 1 : false
            tooltip: qsTr("Add To Selection")
            onClicked: if (lassoControls.tool) lassoControls.tool.combineMode = 1
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            unselectedImage: "../Images/Icons/ModeSubtract.png"
            selectedImage: "../Images/Icons/ModeSubtractSelected.png"
            scaleOnSelected: true
            isChecked: lassoControls.tool ? lassoControls.tool.combineMode === 2 : false
            tooltip: qsTr("Remove From Selection")
            onClicked: if (lassoControls.tool) lassoControls.tool.combineMode = 2
        }
        PopupVSlider {
            preferredWidth: 100
            anchors.verticalCenter: parent.verticalCenter
            target: lassoControls.tool
            propname: "featherSize"
            minimum: 0
            maximum: 250
            sliderMid: 20
            decimals: 0
            suffix: "px"
            label: qsTr("Feather")
        }
    }
}
