import QtQuick
import "../Widgets"

// Shown while a filter's result is still being computed after its dialog was accepted. `controller` is
// the filter computation (isComplete(), progress(), cancel()). The dialog host closes the dialog as
// accepted on accepted() and as rejected on rejected().
Item {
    id: root
    width: 160
    height: 200
    opacity: 0
    scale: 0

    signal accepted()
    signal rejected()

    states: State {
        name: "shown"
        PropertyChanges { target: root; opacity: 1; scale: 1 }
    }
    transitions: Transition {
        NumberAnimation { properties: "opacity,scale"; duration: 200 }
    }

    Timer {
        interval: 500
        running: true
        onTriggered: root.state = "shown"
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "#404040"
        opacity: 0.7
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 20
        text: qsTr("Filtering...")
        font.pixelSize: 12
        color: "#f0f0f0"
    }

    // The progress as a ring, drawn here until a native progress item exists.
    Item {
        id: ring
        width: 128
        height: 128
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 30
        property real progress: 0
        onProgressChanged: arc.requestPaint()

        Canvas {
            id: arc
            anchors.fill: parent
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                var c = width / 2
                var r = c - 10
                ctx.lineWidth = 8
                ctx.strokeStyle = "#606060"
                ctx.beginPath()
                ctx.arc(c, c, r, 0, 2 * Math.PI)
                ctx.stroke()
                var p = Math.max(0, Math.min(1, ring.progress))
                if (p > 0) {
                    ctx.strokeStyle = "#e0a030"
                    ctx.beginPath()
                    ctx.arc(c, c, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * p)
                    ctx.stroke()
                }
            }
        }

        Text {
            anchors.centerIn: parent
            text: Math.round(ring.progress * 100) + "%"
            font.pixelSize: 14
            color: "#f0f0f0"
        }
    }

    Timer {
        interval: 100
        repeat: true
        running: true
        onTriggered: {
            if (controller.isComplete())
                root.accepted()
            else
                ring.progress = controller.progress()
        }
    }

    Button {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        text: qsTr("Cancel")
        onClicked: controller.cancel()
    }
}
