import QtQuick
import "../Widgets"

// The warp tool's controls: the mode and the size (the diameter; the tool keeps the radius).
Item {
    id: controls
    property var tool: null
    height: 30

    Row {
        height: parent.height
        spacing: 8

        ComboBox {
            id: modeBox
            width: 100
            anchors.verticalCenter: parent.verticalCenter
            model: [qsTr("Pull"), qsTr("Scale"), qsTr("Rotate")]
            selected: controls.tool ? controls.tool.mode : 0
            onSelectedChanged: {
                if (controls.tool && selected !== controls.tool.mode) controls.tool.mode = selected
            }
            Connections {
                target: controls.tool
                function onModeChanged() { modeBox.selected = controls.tool.mode }
            }
        }
        PopupVSlider {
            preferredWidth: 100
            anchors.verticalCenter: parent.verticalCenter
            target: controls.tool
            propname: "radius"
            minimum: 1
            maximum: 500
            scaleFactor: 0.5
            decimals: 0
            suffix: "px"
            label: qsTr("Size")
        }
    }
}
