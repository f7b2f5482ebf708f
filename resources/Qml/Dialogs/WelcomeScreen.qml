import QtQuick
import Morvanta 1.0
import "../Widgets"

Item {
    id: screen
    state: "shown"
    opacity: 0
    scale: 0.7
    visible: opacity > 0
    // Input passes to what lies behind as soon as the screen starts to go, not once it has faded.
    enabled: state === "shown"

    states: State {
        name: "shown"
        PropertyChanges { target: screen; opacity: 1; scale: 1 }
        PropertyChanges { target: title; opacity: 1; anchors.leftMargin: 120 }
        PropertyChanges { target: buttons; opacity: 1; anchors.verticalCenterOffset: 0 }
        PropertyChanges { target: recentHeading; opacity: 1; lineLength: 120 }
        PropertyChanges { target: recentRow; opacity: 1; anchors.horizontalCenterOffset: 0 }
    }
    transitions: [
        Transition {
            to: "shown"
            SequentialAnimation {
                NumberAnimation { target: screen; properties: "opacity,scale"; duration: 180; easing.type: Easing.OutQuad }
                ParallelAnimation {
                    NumberAnimation { target: title; properties: "opacity,anchors.leftMargin"; duration: 300; easing.type: Easing.OutQuad }
                    SequentialAnimation {
                        PauseAnimation { duration: 180 }
                        ParallelAnimation {
                            NumberAnimation { targets: [buttons, recentHeading, recentRow]; properties: "opacity,anchors.verticalCenterOffset,lineLength,anchors.horizontalCenterOffset"; duration: 300; easing.type: Easing.OutQuad }
                        }
                    }
                }
            }
        },
        Transition {
            from: "shown"
            NumberAnimation { properties: "opacity,scale"; duration: 180; easing.type: Easing.OutQuad }
        }
    ]

    // Nothing behind the screen can be used while it is shown.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: function(wheel) { wheel.accepted = true }
    }

    Rectangle {
        id: background
        anchors.fill: parent
        anchors.margins: 40
        color: "#90202020"
        radius: 6

        Text {
            id: title
            text: "MORVANTA"
            font.family: "Aldrich"
            font.pixelSize: 40
            color: "#f0f0f0"
            anchors.left: parent.left
            anchors.leftMargin: 80
            y: 20
            opacity: 0
        }
        Text {
            anchors.left: title.right
            anchors.leftMargin: 12
            anchors.baseline: title.baseline
            text: app.versionString()
            font.family: "Aldrich"
            font.pixelSize: 20
            color: "#f0f0f0"
            opacity: title.opacity
        }

        Item {
            id: upperHalf
            anchors.top: title.bottom
            anchors.bottom: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
        }
        Column {
            id: buttons
            spacing: 20
            anchors.centerIn: upperHalf
            anchors.verticalCenterOffset: -10
            opacity: 0
            Button {
                width: 120
                text: qsTr("Open Project...")
                onClicked: app.onOpenProject()
            }
            Button {
                width: 120
                text: qsTr("New Project...")
                onClicked: app.onNewProject()
            }
        }

        Item {
            id: recentHeading
            property real lineLength: 20
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.verticalCenter
            anchors.topMargin: 10
            width: headingText.width + 2 * lineLength + 24
            height: headingText.height
            opacity: 0
            Rectangle { anchors.verticalCenter: parent.verticalCenter; anchors.right: headingText.left; anchors.rightMargin: 12; width: recentHeading.lineLength; height: 1; color: "#a0a0a0" }
            Text {
                id: headingText
                anchors.centerIn: parent
                text: qsTr("Recent Files")
                font.pixelSize: 12
                color: "#f0f0f0"
            }
            Rectangle { anchors.verticalCenter: parent.verticalCenter; anchors.left: headingText.right; anchors.leftMargin: 12; width: recentHeading.lineLength; height: 1; color: "#a0a0a0" }
        }

        Text {
            objectName: "noRecentFiles"
            anchors.top: recentHeading.bottom
            anchors.topMargin: 40
            anchors.horizontalCenter: parent.horizontalCenter
            opacity: recentRow.opacity
            visible: !app.recentProjects || app.recentProjects.count === 0
            text: qsTr("No recent files yet: open an image or start a new project")
            color: "#c0c0c0"
            font.pixelSize: 12
        }

        Row {
            id: recentRow
            height: 200
            spacing: 20
            anchors.top: recentHeading.bottom
            anchors.topMargin: 20
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.horizontalCenterOffset: 50
            opacity: 0
            Repeater {
                model: app.recentProjects
                Item {
                    id: entry
                    property var recent: item
                    width: 128
                    height: 128
                    visible: index < Math.floor(background.width / 148)
                    BorderImage {
                        anchors.fill: parent
                        anchors.margins: -14
                        border { left: 18; top: 18; right: 18; bottom: 18 }
                        source: "../Images/DropShadow.png"
                    }
                    BorderImage {
                        anchors.fill: parent
                        anchors.margins: -14
                        border { left: 18; top: 18; right: 18; bottom: 18 }
                        source: "../Images/DropShadowSelected.png"
                        opacity: entryMouse.containsMouse ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 150 } }
                    }
                    Rectangle {
                        anchors.fill: parent
                        color: "#303030"
                    }
                    ImagePreview {
                        objectName: "recentPreview"
                        anchors.fill: parent
                        anchors.margins: 4
                        imageProvider: entry.recent ? entry.recent.preview : null
                        tooltip: entry.recent ? entry.recent.fullPath : ""
                    }
                    // The file's name, always shown (brighter under the pointer); a name too long
                    // for the tile is shortened in the middle and shown whole in the tile's tip.
                    Text {
                        objectName: "recentName"
                        anchors.bottom: parent.top
                        anchors.bottomMargin: 6
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, parent.width + recentRow.spacing)
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                        text: entry.recent && entry.recent.filename ? entry.recent.filename : ""
                        color: "#f0f0f0"
                        font.pixelSize: 12
                        opacity: entryMouse.containsMouse ? 1 : 0.7
                        Behavior on opacity { NumberAnimation { duration: 150 } }
                    }
                    MouseArea {
                        id: entryMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        // Opened after the click: opening rebuilds the row, and with it this tile.
                        onClicked: {
                            if (!entry.recent) return
                            var path = entry.recent.fullPath
                            Qt.callLater(function() { app.openProject(path) })
                        }
                    }
                }
            }
        }
    }
}
