import QtQuick
import Morvanta 1.0

// The preset button of the brush controls: a sample stroke of the current settings with a small arrow;
// a click toggles the presets panel.
Item {
    id: button
    property var brush: null
    property bool panelVisible: false
    property string tooltip: panelVisible ? qsTr("Hide Presets") : qsTr("Show Presets")
    signal toggled()
    width: 60
    height: 30

    BrushPreview {
        anchors.fill: parent
        brush: button.brush
    }
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: "#202020"
    }
    Image {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 2
        source: "../Images/SmallArrow.png"
        opacity: mouse.containsMouse ? 1 : 0.5
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.toggled()
    }
}
