import QtQuick

// The announcement of a newer release: the running and the latest version, what is new, and where to
// get it. Links open in the desktop's browser.
Item {
    id: page
    width: 420
    height: 220
    property var message: null
    property string title: qsTr("New Version Available")
    property real imageOffset: 40
    property real textOffset: 40

    function setController(c) { message = c }

    Rectangle {
        anchors.fill: parent
        color: "#404040"
    }
    Image {
        id: splash
        objectName: "newVersionSplash"
        x: 10 + page.imageOffset
        y: 10
        opacity: 0
        source: "../Images/NewVersionSplash.png"
    }
    Column {
        id: texts
        x: 10
        y: splash.y + splash.height + 8 + page.textOffset
        width: page.width - 20
        opacity: 0
        spacing: 2
        Text {
            text: qsTr("Your Version: ") + (page.message ? page.message.yourVersion : "")
            textFormat: Text.PlainText
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        Text {
            objectName: "latestVersionText"
            text: qsTr("Latest Version: ") + (page.message ? page.message.latestVersion : "")
            textFormat: Text.PlainText
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        Item { width: 10; height: 10 }
        Text {
            objectName: "newVersionInfo"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            textFormat: Text.RichText
            text: page.message ? page.message.infoStr : ""
            color: "#f0f0f0"
            font.pixelSize: 12
            onLinkActivated: function(link) {
                if (link.indexOf("https://") === 0) Qt.openUrlExternally(link)
            }
        }
    }

    states: State {
        name: "shown"
        PropertyChanges { target: page; imageOffset: 0; textOffset: 0 }
        PropertyChanges { target: splash; opacity: 1 }
        PropertyChanges { target: texts; opacity: 1 }
    }
    transitions: Transition {
        to: "shown"
        SequentialAnimation {
            PauseAnimation { duration: 300 }
            ParallelAnimation {
                NumberAnimation { target: page; property: "imageOffset"; duration: 300; easing.type: Easing.OutQuad }
                NumberAnimation { target: splash; property: "opacity"; duration: 300; easing.type: Easing.OutQuad }
                NumberAnimation { target: page; property: "textOffset"; duration: 350; easing.type: Easing.InOutCubic }
                NumberAnimation { target: texts; property: "opacity"; duration: 350; easing.type: Easing.InOutCubic }
            }
        }
    }
    Component.onCompleted: state = "shown"
}
