import QtQuick
import Morvanta 1.0

// The open projects as a grid of preview tiles plus a button for a new project.
Item {
    id: chooser
    opacity: 0
    scale: 0.7
    visible: opacity > 0
    focus: state === "visible"

    // The item the keyboard goes back to when it hides (the canvas): the tool's keys work at once,
    // whichever way it was hidden and whatever inside it a press or a wheel turn reached.
    property Item keyboardReturnsTo: null
    readonly property bool shown: state === "visible"
    // While it shows, a press or a wheel turn on any item inside it gives the keyboard to the chooser
    // itself (MainView reads this), so that no later key finds a way past it to a shortcut.
    readonly property bool keepsKeyboard: shown

    function show() {
        // Shown again while it shows (a second hand-off): the keys held meanwhile stay its own.
        if (!shown) heldKeys = ({})
        state = "visible"
        forceActiveFocus()
    }
    function hide() {
        if (!shown) return
        state = ""
        if (keyboardReturnsTo) keyboardReturnsTo.forceActiveFocus()
    }

    states: State {
        name: "visible"
        PropertyChanges { target: chooser; opacity: 1; scale: 1 }
    }
    transitions: Transition {
        NumberAnimation { properties: "opacity,scale"; duration: 150; easing.type: Easing.OutQuad }
    }

    function isHidingKey(key) { return key === Qt.Key_Escape || key === Qt.Key_Return || key === Qt.Key_Enter }
    // Keys pressed while it shows, whose releases are its own too, also once it has hidden (the
    // window's root asks through ownsRelease). An auto-repeat of a key held since before it showed is
    // no press of its own: that key's release goes on to the tool that saw it pressed.
    property var heldKeys: ({})
    function ownsRelease(event) {
        const own = heldKeys[event.key] === true
        if (own && !event.isAutoRepeat) delete heldKeys[event.key]
        return own
    }
    // Modal for keys while it shows: every key is claimed in the shortcut question, before the window
    // offers it to the canvas's tool or to its own shortcuts, and then taken here. Escape, Return and
    // Enter hide it; any other key, arrows and Tab included, does nothing. Hidden, it claims nothing.
    Keys.onShortcutOverride: function(event) { event.accepted = chooser.shown }
    Keys.onPressed: function(event) {
        event.accepted = chooser.shown
        if (!chooser.shown) return
        if (!event.isAutoRepeat) heldKeys[event.key] = true
        if (isHidingKey(event.key)) hide()
    }
    // A key held down since before it showed goes on to the tool when let go: the tool saw it pressed
    // (a modifier it holds a mode for) and would otherwise keep it held.
    Keys.onReleased: function(event) { event.accepted = ownsRelease(event) }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onPressed: chooser.hide()
        // The wheel stops here: the canvas behind would zoom (Ctrl) or change the tool's setting.
        onWheel: function(wheel) { wheel.accepted = true }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 40
        color: "#90202020"
        radius: 6

        Text {
            id: nameLine
            anchors.horizontalCenter: parent.horizontalCenter
            y: 16
            font.pixelSize: 16
            color: "#f0f0f0"
            text: ""
        }

        Item {
            id: grid
            anchors.fill: parent
            anchors.topMargin: 50
            anchors.bottomMargin: 20
            anchors.leftMargin: 20
            anchors.rightMargin: 20

            property int items: (app.openProjects ? app.openProjects.count : 0) + 1
            property int columns: items < 4 ? items : Math.ceil(Math.sqrt(items) - 1e-9)
            property real size: Math.min(200, width / columns - 20)
            property real previewWidth: size - 20
            property real previewHeight: previewWidth * 3 / 4
            property int rows: Math.ceil(items / columns)
            property real blockWidth: columns * size + (columns - 1) * 20
            property real blockHeight: rows * size + (rows - 1) * 20

            function cellX(i) { return (width - blockWidth) / 2 + (i % columns) * (size + 20) }
            function cellY(i) { return (height - blockHeight) / 2 + Math.floor(i / columns) * (size + 20) }

            Repeater {
                model: app.openProjects
                Item {
                    property var entry: item
                    x: grid.cellX(index)
                    y: grid.cellY(index)
                    width: grid.size
                    height: grid.size
                    Behavior on x { NumberAnimation { duration: 150 } }
                    Behavior on y { NumberAnimation { duration: 150 } }
                    Rectangle {
                        anchors.centerIn: parent
                        width: grid.previewWidth
                        height: grid.previewHeight
                        color: entry === app.project ? "#607080" : (tileMouse.containsMouse ? "#c0808080" : "#80606060")
                        border.color: "#202020"
                        ImagePreview {
                            id: tilePreview
                            anchors.fill: parent
                            anchors.margins: 4
                            imageProvider: entry ? entry.preview : null
                            tooltip: entry ? entry.name : ""
                        }
                    }
                    MouseArea {
                        id: tileMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onEntered: nameLine.text = entry ? entry.name : ""
                        onExited: nameLine.text = ""
                        onClicked: {
                            app.selectProject(index)
                            chooser.hide()
                        }
                    }
                }
            }

            Rectangle {
                id: newButton
                objectName: "newProjectButton"
                property int index: grid.items - 1
                width: Math.min(64, grid.previewWidth)
                height: width
                x: grid.cellX(index) + (grid.size - width) / 2
                y: grid.cellY(index) + (grid.size - height) / 2
                radius: 4
                color: newMouse.containsMouse ? "#c0808080" : "#80606060"
                Behavior on x { NumberAnimation { duration: 150 } }
                Behavior on y { NumberAnimation { duration: 150 } }
                Image {
                    anchors.centerIn: parent
                    source: newMouse.containsMouse ? "../Images/Icons/AddSelected.png" : "../Images/Icons/Add.png"
                }
                MouseArea {
                    id: newMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: nameLine.text = qsTr("New Project")
                    onExited: nameLine.text = ""
                    onClicked: {
                        chooser.hide()
                        app.onNewProject()
                    }
                }
            }
        }
    }
}
