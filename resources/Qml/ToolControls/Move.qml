import QtQuick
import "../Widgets"

// The move tool's controls: snapping to the canvas and the other layers.
Item {
    id: moveControls
    property var tool: null
    anchors.fill: parent

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: moveControls.tool
            propname: "snapEnabled"
            label: qsTr("Enable Snapping")
        }
    }
}
