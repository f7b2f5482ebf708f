import QtQuick

// A pop-up list of the model entries whose `hide` is not set, ticked by `isChecked`; "---" is a
// separator. The index counts the shown entries only.
Item {
    id: menu
    property var model: []
    signal menuTriggered(int idx)
    z: 1000

    function entryCount() { return model ? (model.count !== undefined ? model.count : model.length) : 0 }
    function entryAt(i) { return model.get !== undefined ? model.get(i) : model[i] }
    function shownEntries() {
        var out = []
        for (var i = 0; i < entryCount(); ++i) {
            var e = entryAt(i)
            if (e && e.hide) continue
            out.push(e)
        }
        return out
    }
    function showMenu(x, y) {
        popup.entries = shownEntries()
        popup.x = x
        popup.y = y
        popup.visible = true
        popup.forceActiveFocus()
    }

    Rectangle {
        id: popup
        property var entries: []
        visible: false
        width: 180
        height: column.height + 4
        color: "#303030"
        border.color: "#202020"
        onActiveFocusChanged: if (!activeFocus) visible = false
        Keys.onEscapePressed: visible = false
        Column {
            id: column
            x: 2
            y: 2
            width: parent.width - 4
            Repeater {
                model: popup.entries.length
                Item {
                    property var entry: popup.entries[index]
                    property string text: entry === undefined || entry === null ? "" : (entry.name !== undefined ? String(entry.name) : String(entry))
                    width: column.width
                    height: text === "---" ? 7 : 20
                    Rectangle {
                        visible: parent.text === "---"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: "#606060"
                    }
                    Rectangle {
                        visible: parent.text !== "---"
                        anchors.fill: parent
                        color: rowMouse.containsMouse ? "#607080" : "transparent"
                        Text {
                            x: 6
                            anchors.verticalCenter: parent.verticalCenter
                            text: (entry && entry.isChecked ? "\u2713 " : "") + parent.parent.text
                            color: "#f0f0f0"
                            font.pixelSize: 12
                        }
                        MouseArea {
                            id: rowMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: {
                                popup.visible = false
                                menu.menuTriggered(index)
                            }
                        }
                    }
                }
            }
        }
    }
}
