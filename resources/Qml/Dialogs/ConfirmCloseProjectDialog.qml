import QtQuick
import Morvanta 1.0

// The question before a modified project is closed: its name, and a preview of its image.
Item {
    id: page
    width: 360
    height: 220
    property var controller: null
    property string title: qsTr("Confirm Close Project")

    function setController(c) { controller = c }

    Column {
        x: 12
        y: 12
        width: page.width - 24
        spacing: 10
        Text {
            objectName: "questionText"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: qsTr("Project ") + (page.controller ? page.controller.projectName : "") + qsTr(" has unsaved changes.")
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Do you wish to save it?")
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        Item {
            id: previewBox
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            height: 160
            BorderImage {
                anchors.fill: parent
                anchors.margins: -14
                border { left: 18; top: 18; right: 18; bottom: 18 }
                source: "../Images/DropShadow.png"
            }
            Rectangle {
                anchors.fill: parent
                color: "#303030"
            }
            ImagePreview {
                objectName: "closePreview"
                anchors.fill: parent
                imageProvider: page.controller && page.controller.project ? page.controller.project.preview : null
            }
        }
    }
}
