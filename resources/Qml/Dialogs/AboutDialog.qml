import QtQuick
import "../Widgets"

// About Morvanta: the name and version, a picture, the libraries used and the release notes.
Item {
    id: page
    width: 480
    height: 340
    property var controller: null
    property string title: qsTr("About Morvanta")
    property bool shown: false
    property int pane: 0

    function setController(c) {
        controller = c
        openTimer.start()
    }

    Timer {
        id: openTimer
        interval: 300
        onTriggered: page.shown = true
    }

    Text {
        id: nameText
        objectName: "aboutName"
        x: page.shown ? 20 : -30
        y: 20
        opacity: page.shown ? 1 : 0
        text: "MORVANTA"
        font.family: "Aldrich"
        font.pixelSize: 40
        color: "#f0f0f0"
        Behavior on x { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: app.onVisitWebsite()
        }
    }
    Text {
        objectName: "aboutVersion"
        anchors.left: nameText.right
        anchors.leftMargin: 12
        anchors.baseline: nameText.baseline
        opacity: nameText.opacity
        text: app ? app.versionString() : ""
        font.family: "Aldrich"
        font.pixelSize: 20
        color: "#f0f0f0"
    }
    // What the program is, under its name: the credits below go on from it.
    Text {
        objectName: "aboutIntro"
        x: nameText.x
        y: nameText.y + nameText.height + 8
        opacity: nameText.opacity
        text: qsTr("A layered photo editor by Cobbleheron.")
        font.pixelSize: 12
        color: "#c0c0c0"
    }
    Image {
        objectName: "aboutSplash"
        x: page.width - 20 - width + (page.shown ? 0 : 40)
        y: 20
        width: 140
        height: 300
        opacity: page.shown ? 1 : 0
        source: "../Images/AboutSplash.png"
        Behavior on x { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
    }

    Item {
        id: info
        x: page.shown ? 30 : 10
        y: nameText.y + nameText.height + 40
        width: page.width - 140 - 20 - 30 - 20
        height: page.height - y - 20
        opacity: page.shown ? 1 : 0
        Behavior on x { NumberAnimation { duration: 350; easing.type: Easing.InOutCubic } }
        Behavior on opacity { NumberAnimation { duration: 350; easing.type: Easing.InOutCubic } }

        SelectButton {
            id: paneSelect
            objectName: "aboutPaneSelect"
            model: [{ label: qsTr("Credits") }, { label: qsTr("Changelog") }]
            onSelectedChanged: switchAnimation.restart()
        }
        SequentialAnimation {
            id: switchAnimation
            ParallelAnimation {
                NumberAnimation { target: panes; property: "x"; to: -20; duration: 120; easing.type: Easing.OutQuad }
                NumberAnimation { target: panes; property: "opacity"; to: 0; duration: 120; easing.type: Easing.OutQuad }
            }
            ScriptAction { script: { page.pane = paneSelect.selected; panes.x = 20 } }
            ParallelAnimation {
                NumberAnimation { target: panes; property: "x"; to: 0; duration: 120; easing.type: Easing.OutQuad }
                NumberAnimation { target: panes; property: "opacity"; to: 1; duration: 120; easing.type: Easing.OutQuad }
            }
        }
        Item {
            id: panes
            y: paneSelect.height + 10
            width: parent.width
            height: parent.height - y

            Text {
                objectName: "creditsPane"
                visible: page.pane === 0
                width: parent.width
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#f0f0f0"
                text: {
                    var s = qsTr("Morvanta also makes use of the following open source libraries:")
                    var libs = page.controller ? page.controller.libraries : []
                    for (var i = 0; i < libs.length; ++i) s += "\n    " + libs[i]
                    return s
                }
            }
            Rectangle {
                objectName: "changelogPane"
                visible: page.pane === 1
                anchors.fill: parent
                color: "#505050"
                clip: true
                ScrollList {
                    anchors.fill: parent
                    anchors.margins: 4
                    model: page.controller ? page.controller.changelog : []
                    // Each entry whole: a long one wraps under its own indent.
                    delegate: Text {
                        property bool heading: modelData.indexOf("Version ") === 0
                        x: heading ? 8 : 24
                        width: parent ? parent.width - x - 16 : 100
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: modelData
                        font.bold: heading
                        font.pixelSize: 12
                        color: "#f0f0f0"
                    }
                }
                BorderImage {
                    anchors.fill: parent
                    border { left: 8; top: 8; right: 8; bottom: 8 }
                    source: "../Images/InnerShadow.png"
                }
            }
        }
    }
}
