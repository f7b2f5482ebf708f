import QtQuick

// A panel that pops up over the controls and closes when it loses the focus. A focus scope, so a
// control inside it taking the focus (a slider, a text entry) keeps it open.
FocusScope {
    id: panel
    width: 350
    height: 400
    clip: true
    property Component content: null
    property bool isVisible: false
    opacity: isVisible ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }

    function toggleVisible() { toggle.toggleVisible() }

    VisibilityToggle { id: toggle; owner: panel }

    Rectangle {
        anchors.fill: parent
        color: "#404040"
        opacity: 0.75
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: function(wheel) { wheel.accepted = true }
    }
    Loader {
        id: loader
        width: parent.width
        height: parent.height
        y: panel.isVisible ? 0 : 60
        Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        sourceComponent: panel.content
    }
}
