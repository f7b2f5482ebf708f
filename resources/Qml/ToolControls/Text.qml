import QtQuick
import "../Widgets"

// The text tool's controls: colour, font family (with the font list), size, the four character
// flags and the alignment.
Item {
    id: controls
    property var tool: null
    height: 30

    FontList {
        id: fontList
        tool: controls.tool
        x: fontField.x
        y: -height - 4
        height: Math.max(400, (controls.parent ? controls.parent.height : 0) * 0.8)
        z: 10
    }

    Row {
        height: parent.height
        spacing: 8

        Rectangle {
            id: colourField
            width: 40
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            color: controls.tool && controls.tool.textColour.valid ? controls.tool.textColour : "black"
            border.color: "black"
            MouseArea {
                anchors.fill: parent
                onClicked: if (controls.tool) app.pickColourFromDialog(controls.tool, "textColour")
            }
        }
        Rectangle {
            id: fontField
            property string tooltip: qsTr("Font Family: ") + (controls.tool ? controls.tool.fontFamily : "")
            width: 100
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            color: fontMouse.containsMouse ? "#808080" : "#606060"
            Behavior on color { ColorAnimation { duration: 200 } }
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.right: fontArrow.left
                anchors.verticalCenter: parent.verticalCenter
                text: controls.tool ? controls.tool.fontFamily : ""
                font.family: controls.tool ? controls.tool.fontFamily : ""
                font.pixelSize: 12
                color: "#f0f0f0"
                elide: Text.ElideRight
            }
            Image {
                id: fontArrow
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                source: "../Images/SmallArrow.png"
            }
            MouseArea {
                id: fontMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: fontList.toggleVisible()
            }
        }
        PopupNumberList {
            id: sizeList
            width: 50
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            target: controls.tool
            propname: "pointSize"
            minimum: 1
            maximum: 4096
            decimals: 2
            numbers: [6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72, 96, 128, 196, 256]
            tooltip: qsTr("Font Size")
            property bool blocking: isEditing || popupVisible
            onBlockingChanged: if (controls.tool) controls.tool.blockKeyboardInput(blocking)
        }
        Item { width: 16; height: 1 }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            scaleOnSelected: true
            isChecked: controls.tool !== null && controls.tool.bold
            tooltip: qsTr("Bold")
            unselectedImage: "../Images/Icons/Bold.png"
            selectedImage: "../Images/Icons/BoldSelected.png"
            onClicked: if (controls.tool) controls.tool.bold = !controls.tool.bold
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            scaleOnSelected: true
            isChecked: controls.tool !== null && controls.tool.italic
            tooltip: qsTr("Italic")
            unselectedImage: "../Images/Icons/Italic.png"
            selectedImage: "../Images/Icons/ItalicSelected.png"
            onClicked: if (controls.tool) controls.tool.italic = !controls.tool.italic
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            scaleOnSelected: true
            isChecked: controls.tool !== null && controls.tool.underline
            tooltip: qsTr("Underline")
            unselectedImage: "../Images/Icons/Underline.png"
            selectedImage: "../Images/Icons/UnderlineSelected.png"
            onClicked: if (controls.tool) controls.tool.underline = !controls.tool.underline
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            scaleOnSelected: true
            isChecked: controls.tool !== null && controls.tool.strikeThrough
            tooltip: qsTr("Strike Through")
            unselectedImage: "../Images/Icons/StrikeThrough.png"
            selectedImage: "../Images/Icons/StrikeThroughSelected.png"
            onClicked: if (controls.tool) controls.tool.strikeThrough = !controls.tool.strikeThrough
        }
        Item { width: 16; height: 1 }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            isChecked: controls.tool !== null && controls.tool.align === 0
            unselectedImage: "../Images/Icons/AlignLeft.png"
            selectedImage: "../Images/Icons/AlignLeftSelected.png"
            onClicked: if (controls.tool) controls.tool.align = 0
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            isChecked: controls.tool !== null && controls.tool.align === 1
            unselectedImage: "../Images/Icons/AlignCentre.png"
            selectedImage: "../Images/Icons/AlignCentreSelected.png"
            onClicked: if (controls.tool) controls.tool.align = 1
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            isChecked: controls.tool !== null && controls.tool.align === 2
            unselectedImage: "../Images/Icons/AlignRight.png"
            selectedImage: "../Images/Icons/AlignRightSelected.png"
            onClicked: if (controls.tool) controls.tool.align = 2
        }
    }
}
