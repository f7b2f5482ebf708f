import QtQuick
import "../Widgets"

// The pop-up presets panel above the brush controls: the presets grid and the advanced settings,
// stacked; the sliders button switches between them. Shown and hidden by the preset button.
Item {
    id: panel
    property var brush: null
    property bool shown: false
    property bool advancedShown: false
    width: 400
    height: 300
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 120 } }

    function toggle() { shown = !shown }

    Item {
        id: body
        width: panel.width
        height: panel.height
        y: panel.shown ? 0 : 60
        Behavior on y { NumberAnimation { duration: 120 } }

        BorderImage {
            anchors.fill: parent
            anchors.leftMargin: -14
            anchors.rightMargin: -14
            anchors.topMargin: -14
            source: "../Images/DropShadow3Side.png"
            border.left: 18
            border.top: 18
            border.right: 18
        }
        Rectangle {
            anchors.fill: parent
            color: "#404040"
            opacity: 0.95
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: function(wheel) { wheel.accepted = true }
        }
        Item {
            anchors.fill: parent
            clip: true
            Column {
                y: panel.advancedShown ? -panel.height : 0
                Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                BrushPresets {
                    width: panel.width
                    height: panel.height
                }
                BrushAdvancedControls {
                    width: panel.width
                    height: panel.height
                    brush: panel.brush
                }
            }
        }
        IconButton {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            width: 24
            height: 24
            isChecked: panel.advancedShown
            unselectedImage: "../Images/Icons/Sliders.png"
            selectedImage: "../Images/Icons/SlidersSelected.png"
            onClicked: panel.advancedShown = !panel.advancedShown
        }
    }
}
