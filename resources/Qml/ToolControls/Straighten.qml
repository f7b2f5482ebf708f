import QtQuick
import "../Widgets"

// The straighten tool's controls: the angle in degrees, "Auto Crop", and Accept / Cancel while an
// angle is pending.
Item {
    id: controls
    property var tool: null
    height: 30

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        NumericUpDownEntry {
            id: angleEntry
            width: 110
            anchors.verticalCenter: parent.verticalCenter
            target: controls.tool
            propname: "angle"
            scaleFactor: Math.PI / 180
            minimum: -1000
            maximum: 1000
            decimals: 0
            editDecimals: 1
            suffix: "°"
            label: qsTr("Angle:")
            // While the field is edited, Escape and Return belong to it, not to the tool.
            onIsEditingChanged: if (controls.tool) controls.tool.blockKeyboardInput(isEditing)
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            target: controls.tool
            propname: "autoCrop"
            label: qsTr("Auto Crop")
        }
    }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        visible: opacity > 0
        opacity: controls.tool && controls.tool.angle !== 0 ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        Button {
            text: qsTr("Accept")
            onClicked: if (controls.tool) controls.tool.accept()
        }
        Button {
            text: qsTr("Cancel")
            onClicked: if (controls.tool) controls.tool.cancel()
        }
    }
}
