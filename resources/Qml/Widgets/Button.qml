import QtQuick

Item {
    id: button
    width: 80
    height: 25
    property string text: ""
    property bool highlighted: false
    property string tooltip: ""
    signal clicked()
    signal hoverEnter()
    signal hoverExit()

    BorderImage {
        anchors.fill: parent
        anchors.margins: -14
        border { left: 18; top: 18; right: 18; bottom: 18 }
        source: "../Images/DropShadow.png"
        opacity: mouse.containsMouse ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }
    Rectangle {
        anchors.fill: parent
        color: "#606060"
        radius: 3
        border.width: 2
        border.color: button.highlighted ? "#a0c0c0c0" : "transparent"
        opacity: mouse.containsMouse ? 0.98 : 0.65
        Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }
    Text {
        anchors.centerIn: parent
        text: button.text
        color: "#f0f0f0"
        font.pixelSize: 12
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
        onEntered: button.hoverEnter()
        onExited: button.hoverExit()
    }
}
