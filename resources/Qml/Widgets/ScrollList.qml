import QtQuick

Item {
    id: scrollList
    width: 100
    height: 162
    property alias model: list.model
    property alias delegate: list.delegate
    property alias currentIndex: list.currentIndex
    property alias currentItem: list.currentItem
    property alias highlight: list.highlight
    property alias spacing: list.spacing

    function positionViewAtIndex(idx) { list.positionViewAtIndex(idx, ListView.Contain) }

    ListView {
        id: list
        anchors.fill: parent
        focus: true
        clip: true
        highlightMoveVelocity: 400
        highlightMoveDuration: 200
        boundsBehavior: Flickable.StopAtBounds
        Behavior on contentY { enabled: !list.moving; NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
    }

    Item {
        id: bar
        anchors.right: parent.right
        width: 16
        height: parent.height
        visible: list.contentHeight > list.height
        property bool hovered: barMouse.containsMouse || barMouse.pressed
        property real ratio: list.height / Math.max(1, list.contentHeight)
        property real position: list.contentY / Math.max(1, list.contentHeight)

        Rectangle {
            anchors.right: parent.right
            width: bar.hovered ? 16 : 4
            height: parent.height
            color: "#c0c0c0"
            opacity: 0.75
            Behavior on width { NumberAnimation { duration: 200 } }
        }
        Rectangle {
            id: handle
            anchors.right: parent.right
            width: bar.hovered ? 16 : 4
            y: bar.position * bar.height
            height: bar.ratio * bar.height
            color: bar.hovered ? "#3f5a98" : "#202020"
            Behavior on width { NumberAnimation { duration: 200 } }
            Behavior on color { ColorAnimation { duration: 500 } }
        }
        Timer {
            id: repeat
            property int direction: 0
            interval: 400
            repeat: true
            onTriggered: {
                interval = 150
                bar.page(direction)
            }
        }
        function page(direction) {
            var maxY = list.contentHeight - list.height
            list.contentY = Math.max(0, Math.min(maxY, list.contentY + direction * list.height))
        }
        MouseArea {
            id: barMouse
            anchors.fill: parent
            hoverEnabled: true
            property real grabOffset: -1
            onPressed: function(mouse) {
                if (mouse.y >= handle.y && mouse.y <= handle.y + handle.height) {
                    grabOffset = mouse.y - handle.y
                } else {
                    grabOffset = -1
                    repeat.direction = mouse.y < handle.y ? -1 : 1
                    bar.page(repeat.direction)
                    repeat.interval = 400
                    repeat.start()
                }
                list.forceActiveFocus()
            }
            onPositionChanged: function(mouse) {
                if (grabOffset < 0 || !pressed) return
                var span = bar.height - handle.height
                var top = mouse.y - grabOffset
                var maxY = list.contentHeight - list.height
                if (top + handle.height / 2 > bar.height) list.contentY = list.contentHeight - 0.7 * list.height
                else list.contentY = Math.max(0, Math.min(maxY, span > 0 ? top / span * maxY : 0))
            }
            onReleased: repeat.stop()
        }
    }
}
