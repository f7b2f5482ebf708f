import QtQuick
import "Widgets"

Item {
    id: panel
    width: 32
    property var currentTool: null
    property bool isVisible: true

    function toggleVisible() {
        isVisible = !isVisible
        state = isVisible ? "" : "invisible"
    }

    states: State {
        name: "invisible"
        PropertyChanges { target: panel; opacity: 0 }
        PropertyChanges { target: background; anchors.topMargin: 60 }
    }
    transitions: Transition {
        NumberAnimation { properties: "opacity,anchors.topMargin"; duration: 120; easing.type: Easing.InOutQuad }
        AnchorAnimation { duration: 120; easing.type: Easing.InOutQuad }
    }

    Rectangle {
        id: background
        anchors.fill: parent
        color: "#606060"
        opacity: 0.95
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
        }
    }

    Grid {
        id: grid
        columns: 1
        spacing: 1
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        Repeater {
            model: app.tools
            IconButton {
                id: toolButton
                objectName: "toolButton"
                property var entry: item
                // A hidden tool keeps its place but takes no clicks and shows no name.
                readonly property bool hidden: !!entry && entry.showInToolPanel === false
                isChecked: entry === panel.currentTool
                scaleOnSelected: true
                opacity: hidden ? 0 : 1
                enabled: !hidden
                unselectedImage: Qt.resolvedUrl(entry && entry.icon ? entry.icon + ".png" : "Images/Icons/Add.png")
                selectedImage: Qt.resolvedUrl(entry && entry.icon ? entry.icon + "Selected.png" : "Images/Icons/AddSelected.png")
                // Through the tool list: a pick of another tool calls its onSelected and switches;
                // a pick of the current tool does nothing.
                onClicked: {
                    app.tools.highlighted = index
                    app.tools.triggerSelected()
                }

                Rectangle {
                    id: nameLabel
                    x: parent.width + (toolButton.containsMouse ? 4 : -16)
                    anchors.verticalCenter: parent.verticalCenter
                    visible: opacity > 0
                    opacity: toolButton.containsMouse ? 1 : 0
                    width: nameText.width + 20
                    height: nameText.height + 8
                    color: Qt.rgba(0x20 / 255, 0x20 / 255, 0x20 / 255, 0.7)
                    Behavior on x { NumberAnimation { duration: 120 } }
                    Behavior on opacity { NumberAnimation { duration: 120 } }
                    Text {
                        id: nameText
                        anchors.centerIn: parent
                        color: "#f0f0f0"
                        font.pixelSize: 12
                        text: entry ? entry.toolName + (entry.shortcutText ? " (" + entry.shortcutText + ")" : "") : ""
                    }
                }
            }
        }
    }
}
