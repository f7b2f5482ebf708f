import QtQuick
import "../Widgets"

// The box selection controls: the combine mode (replace, add, remove) and the feather radius, with Accept and Cancel for a pending box.
Item {
    id: boxControls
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
            isChecked: boxControls.tool ? boxControls.tool.combineMode === 0 : false
            tooltip: qsTr("Replace Selection")
            onClicked: if (boxControls.tool) boxControls.tool.combineMode = 0
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            unselectedImage: "../Images/Icons/ModeAdd.png"
            selectedImage: "../Images/Icons/ModeAddSelected.png"
            scaleOnSelected: true
            isChecked: boxControls.tool ? boxControls.tool.combineMode === 1 : false
            tooltip: qsTr("Add To Selection")
            onClicked: if (boxControls.tool) boxControls.tool.combineMode = 1
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            unselectedImage: "../Images/Icons/ModeSubtract.png"
            selectedImage: "../Images/Icons/ModeSubtractSelected.png"
            scaleOnSelected: true
            isChecked: boxControls.tool ? boxControls.tool.combineMode === 2 : false
            tooltip: qsTr("Remove From Selection")
            onClicked: if (boxControls.tool) boxControls.tool.combineMode = 2
        }
        PopupVSlider {
            preferredWidth: 100
            anchors.verticalCenter: parent.verticalCenter
            target: boxControls.tool
            propname: "featherSize"
            minimum: 0
            maximum: 250
            sliderMid: 20
            decimals: 0
            suffix: "px"
            label: qsTr("Feather")
        }
    }

    Row {
        spacing: 8
        anchors.verticalCenter: parent.verticalCenter
        x: Math.max(leftRow.x + leftRow.width + 8, boxControls.width - width)
        opacity: boxControls.tool && boxControls.tool.hasMadeSelection ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

        Button {
            text: qsTr("Accept")
            onClicked: if (boxControls.tool) boxControls.tool.accept()
        }
        Button {
            text: qsTr("Cancel")
            onClicked: if (boxControls.tool) boxControls.tool.cancel()
        }
    }
}
