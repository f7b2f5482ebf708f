import QtQuick
import Morvanta 1.0
import "../Widgets"

// The transform tool's controls: horizontal and vertical scale and the angle as number entries (the
// arrow keys stay with the entries while one is edited), then "Accept" and "Cancel".
Item {
    id: controls
    property var tool: null
    height: 30

    Row {
        id: leftRow
        height: parent.height
        spacing: 8

        NumericUpDownEntry {
            width: 130
            anchors.verticalCenter: parent.verticalCenter
            label: qsTr("Scale-X:")
            decimals: 0
            editDecimals: 1
            minimum: -1000
            maximum: 1000
            scaleFactor: 0.01
            suffix: "%"
            target: controls.tool
            propname: "scaleX"
            onIsEditingChanged: if (controls.tool) controls.tool.blockKeyboardInput(isEditing)
        }
        NumericUpDownEntry {
            width: 130
            anchors.verticalCenter: parent.verticalCenter
            label: qsTr("Scale-Y:")
            decimals: 0
            editDecimals: 1
            minimum: -1000
            maximum: 1000
            scaleFactor: 0.01
            suffix: "%"
            target: controls.tool
            propname: "scaleY"
            onIsEditingChanged: if (controls.tool) controls.tool.blockKeyboardInput(isEditing)
        }
        NumericUpDownEntry {
            width: 110
            anchors.verticalCenter: parent.verticalCenter
            label: qsTr("Angle:")
            decimals: 0
            editDecimals: 1
            minimum: -1000
            maximum: 1000
            scaleFactor: Math.PI / 180
            suffix: "\u00b0"
            target: controls.tool
            propname: "rotation"
            onIsEditingChanged: if (controls.tool) controls.tool.blockKeyboardInput(isEditing)
        }
    }

    Row {
        height: parent.height
        spacing: 8
        x: Math.max(leftRow.x + leftRow.width + 8, controls.width - width)

        Button {
            width: 70
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Accept")
            onClicked: if (controls.tool) controls.tool.accept()
        }
        Button {
            width: 70
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Cancel")
            onClicked: if (controls.tool) controls.tool.cancel()
        }
    }
}
