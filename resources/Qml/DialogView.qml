import QtQuick
import Morvanta 1.0

// The shared frame of every dialog: loads the controller's content and button bar, sizes the dialog
// to them, shows tool tips and closes with a result.
Item {
    id: root
    focus: true
    property int result: DialogView.Reject
    property real uiScale: app ? app.uiScale : 1.0
    property real contentWidth: 0
    property real contentHeight: 0
    property real buttonBarHeight: buttonBarLoader.item ? buttonBarLoader.item.height : 0
    property real fullHeight: height / uiScale
    property bool closing: false
    property bool opened: panel.height === fullHeight && !closing

    function connectDocument(item, withTitle) {
        if (!item) return
        if (item.setController !== undefined) item.setController(controller)
        if (withTitle && item.title !== undefined) dialog.title = item.title
        if (item.okClicked !== undefined) item.okClicked.connect(function() { root.closeWith(DialogView.Accept) })
        if (item.cancelClicked !== undefined) item.cancelClicked.connect(function() { root.closeWith(DialogView.Reject) })
        if (item.discardClicked !== undefined) item.discardClicked.connect(function() { root.closeWith(DialogView.Discard) })
    }
    function closeWith(r) {
        if (closing) return
        var focused = root.Window.activeFocusItem
        focusSink.forceActiveFocus()
        // The pending edit is in: a controller that refuses the values says why, and the dialog stays
        // open with them, the keyboard where it was.
        if (r === DialogView.Accept && !dialog.mayAccept()) {
            if (focused && focused.visible) focused.forceActiveFocus()
            return
        }
        result = r
        closing = true
        closeTimer.start()
    }

    width: Math.max(300, contentWidth + 8) * uiScale
    height: Math.max(80, contentHeight + buttonBarHeight + 20) * uiScale

    Keys.onEscapePressed: function(event) { event.accepted = true; root.closeWith(DialogView.Reject) }
    Keys.onReturnPressed: function(event) { event.accepted = true; root.closeWith(DialogView.Accept) }
    Keys.onEnterPressed: function(event) { event.accepted = true; root.closeWith(DialogView.Accept) }

    Item {
        id: container
        width: root.width / root.uiScale
        height: root.height / root.uiScale
        scale: root.uiScale
        transformOrigin: Item.TopLeft

        MouseArea {
            id: focusSink
            anchors.fill: parent
            focus: false
            onPressed: focusSink.forceActiveFocus()
            Keys.forwardTo: [root]
        }

        Rectangle {
            id: panel
            width: parent.width
            height: 0
            anchors.verticalCenter: parent.verticalCenter
            color: "#404040"
            clip: true

            MouseArea {
                x: contentLoader.x
                y: contentLoader.y
                width: contentLoader.width
                height: contentLoader.height
            }
            Loader {
                id: contentLoader
                anchors.top: parent.top
                anchors.topMargin: 4
                anchors.horizontalCenter: parent.horizontalCenter
                source: controller && controller.controls ? controller.controls : ""
                opacity: root.opened ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 80 } }
                onLoaded: {
                    root.contentWidth = item.width
                    root.contentHeight = item.height
                    root.connectDocument(item, true)
                }
            }
            Loader {
                id: buttonBarLoader
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 8
                x: item && panel.width > 1.6 * item.width ? panel.width - item.width - 8
                                                          : (panel.width - (item ? item.width : 0)) / 2
                source: buttonBarQml
                opacity: root.opened ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 80 } }
                onLoaded: root.connectDocument(item, false)
            }
        }
    }

    Timer {
        interval: 10
        running: true
        onTriggered: panel.height = Qt.binding(function() { return root.fullHeight })
    }
    Timer {
        id: closeTimer
        interval: 80
        onTriggered: dialog.close(root.result)
    }

    // Tool tips, kept inside the panel.
    function showToolTip() {
        var item = dialog.toolTipItem()
        if (!item || !item.tooltip) { hideToolTip(); return }
        tipText.text = item.tooltip
        var p = item.mapToItem(panel, 0, item.height + 4)
        var maxX = panel.width - toolTip.width - 8
        var maxY = panel.height - toolTip.height - 8
        toolTip.x = Math.max(8, Math.min(p.x, maxX))
        toolTip.y = Math.max(8, Math.min(p.y, maxY))
        toolTip.opacity = 1
        tipTimer.restart()
    }
    function hideToolTip() { toolTip.opacity = 0 }
    Rectangle {
        id: toolTip
        parent: panel
        opacity: 0
        radius: 8
        color: "#202020"
        width: tipText.width + 16
        height: tipText.height + 10
        Behavior on opacity { NumberAnimation { duration: 100 } }
        Text {
            id: tipText
            anchors.centerIn: parent
            color: "#f0f0f0"
            font.pixelSize: 12
        }
    }
    Timer {
        id: tipTimer
        interval: 2000
        onTriggered: root.hideToolTip()
    }
}
