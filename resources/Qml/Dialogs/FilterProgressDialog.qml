import QtQuick
import Morvanta 1.0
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

    ProgressRing {
        id: ring
        objectName: "progressRing"
        width: 128
        height: 128
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 30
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
