import QtQuick

// The content of a message box: icon, wrapped text, fixed size.
Item {
    id: message
    width: 480
    height: 180
    property var controller: null
    property string title: qsTr("Message")

    function setController(c) {
        controller = c
        if (c && c.title) title = c.title
    }

    Rectangle {
        anchors.fill: parent
        color: "#606060"
    }
    Image {
        id: icon
        width: 64
        height: 64
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        source: message.controller && message.controller.icon ? message.controller.icon
                                                                : "../Images/Icons/DialogInfo.png"
    }
    Text {
        objectName: "messageText"
        anchors.left: icon.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 10
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        clip: true
        textFormat: Text.AutoText
        color: "#f0f0f0"
        font.pixelSize: 12
        text: message.controller ? message.controller.text : ""
        onLinkActivated: function(link) { Qt.openUrlExternally(link) }
    }
}
