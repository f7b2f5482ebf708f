import QtQuick
import "Widgets"

// The tool panel: one button per tool, in a column centred on the panel. When the column is taller
// than the panel (a short window or a large interface scale) it scrolls: the wheel over the panel and
// the arrows at its ends move it by whole buttons, only buttons wholly inside the panel are shown
// and take clicks, and a tool picked by its key is scrolled into view.
Item {
    id: panel
    width: 32
    property var currentTool: null
    property bool isVisible: true

    // One button and the gap below it.
    readonly property real step: 31
    readonly property real arrowHeight: 16
    // The column's height down to its last shown button: hidden tools at its end take no scrolling.
    property real contentHeight: grid.height
    readonly property bool overflow: contentHeight > height
    // The band the buttons are shown in (between the arrows while it scrolls).
    readonly property real viewTop: overflow ? arrowHeight : 0
    readonly property real viewHeight: Math.max(0, height - 2 * viewTop)
    readonly property real maxScroll: overflow ? Math.max(0, Math.ceil((contentHeight - viewHeight) / step) * step) : 0
    property real scroll: 0
    readonly property real shownScroll: Math.min(scroll, maxScroll)
    // The scroll position drawn: it glides to a new one. Only scrolling glides; the column's place in
    // a panel that is laid out or resized is taken at once, so a button is where it is drawn.
    property real drawnScroll: shownScroll
    Behavior on drawnScroll { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    function toggleVisible() {
        isVisible = !isVisible
        state = isVisible ? "" : "invisible"
    }

    function updateContentHeight() {
        var last = -1
        for (var i = 0; i < buttons.count; ++i) {
            var b = buttons.itemAt(i)
            if (b && !b.hidden) last = i
        }
        contentHeight = (last + 1) * step - (last >= 0 ? grid.spacing : 0)
    }

    function scrollBy(delta) {
        scroll = Math.max(0, Math.min(maxScroll, Math.round((shownScroll + delta) / step) * step))
    }

    // Scrolls the least that shows the button of the current tool whole.
    function showCurrentTool() {
        if (!overflow || !currentTool) return
        for (var i = 0; i < buttons.count; ++i) {
            var b = buttons.itemAt(i)
            if (!b || b.entry !== currentTool) continue
            if (b.y < shownScroll) scrollBy(b.y - shownScroll)
            else if (b.y + b.height > shownScroll + viewHeight) scrollBy(b.y + b.height - shownScroll - viewHeight)
            return
        }
    }
    onCurrentToolChanged: showCurrentTool()
    onOverflowChanged: showCurrentTool()
    // A panel made shorter (a taller tool bar below it) keeps the current tool's button in view.
    onViewHeightChanged: showCurrentTool()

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
            // The buttons leave the wheel to the panel: each notch moves the column by one button.
            onWheel: function(wheel) {
                const dy = wheel.angleDelta.y
                if (panel.overflow && dy !== 0)
                    panel.scrollBy((dy > 0 ? -1 : 1) * Math.max(1, Math.round(Math.abs(dy) / 120)) * panel.step)
            }
        }
    }

    Grid {
        id: grid
        objectName: "toolGrid"
        columns: 1
        spacing: 1
        anchors.horizontalCenter: parent.horizontalCenter
        y: panel.overflow ? panel.viewTop - panel.drawnScroll : Math.round((panel.height - panel.contentHeight) / 2)
        Repeater {
            id: buttons
            model: app.tools
            onItemAdded: panel.updateContentHeight()
            onItemRemoved: panel.updateContentHeight()
            IconButton {
                id: toolButton
                objectName: "toolButton"
                property var entry: item
                // A hidden tool keeps its place but takes no clicks and shows no name.
                readonly property bool hidden: !!entry && entry.showInToolPanel === false
                // Wholly inside the panel's band at the scroll position it is going to.
                readonly property bool inView: !panel.overflow ||
                                               (y - panel.shownScroll >= -0.5 &&
                                                y + height - panel.shownScroll <= panel.viewHeight + 0.5)
                isChecked: entry === panel.currentTool
                scaleOnSelected: true
                // Only the opacity and the clicks change: a button out of view keeps its place in the
                // column (an invisible one would be left out and the column would close up).
                opacity: hidden || !inView ? 0 : 1
                enabled: !hidden && inView
                onHiddenChanged: panel.updateContentHeight()
                Behavior on opacity { NumberAnimation { duration: 80 } }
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

    // The arrows at the ends while the column scrolls: a press moves it by one button, held it keeps
    // moving.
    Repeater {
        model: [ { up: true }, { up: false } ]
        Item {
            id: arrow
            objectName: modelData.up ? "toolScrollUp" : "toolScrollDown"
            readonly property bool up: modelData.up
            readonly property bool canScroll: up ? panel.shownScroll > 0 : panel.shownScroll < panel.maxScroll
            visible: panel.overflow
            enabled: visible && canScroll
            width: panel.width
            height: panel.arrowHeight
            y: up ? 0 : panel.height - height
            Rectangle {
                anchors.fill: parent
                color: arrowMouse.containsMouse && arrow.enabled ? "#adc4db" : "#505050"
            }
            Canvas {
                id: triangle
                anchors.centerIn: parent
                width: 12
                height: 7
                opacity: arrow.enabled ? 1 : 0.3
                onVisibleChanged: if (visible) requestPaint()
                onPaint: {
                    var c = getContext("2d")
                    c.reset()
                    c.fillStyle = "#f0f0f0"
                    c.beginPath()
                    if (arrow.up) {
                        c.moveTo(0, height)
                        c.lineTo(width, height)
                        c.lineTo(width / 2, 0)
                    } else {
                        c.moveTo(0, 0)
                        c.lineTo(width, 0)
                        c.lineTo(width / 2, height)
                    }
                    c.closePath()
                    c.fill()
                }
            }
            MouseArea {
                id: arrowMouse
                anchors.fill: parent
                hoverEnabled: true
                onPressed: panel.scrollBy(arrow.up ? -panel.step : panel.step)
            }
            Timer {
                interval: 120
                repeat: true
                running: arrowMouse.pressed && arrow.canScroll
                triggeredOnStart: false
                onTriggered: panel.scrollBy(arrow.up ? -panel.step : panel.step)
            }
        }
    }
}
