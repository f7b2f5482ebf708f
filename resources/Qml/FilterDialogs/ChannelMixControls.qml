import QtQuick
import "../Widgets"

// Channel Mixer: the red, green and blue weights and the offset of the chosen output channel.
Item {
    id: controls
    width: 300
    height: 170
    property variant filter
    property string title: qsTr("Channel Mixer")
    property int output: 0
    readonly property var prefixes: ["red", "green", "blue"]

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 6
        SelectButton {
            anchors.horizontalCenter: parent.horizontalCenter
            tooltip: qsTr("Output Channel")
            model: [{ label: qsTr("Red"), highlightColour: "#a02020" },
                    { label: qsTr("Green"), highlightColour: "#208020" },
                    { label: qsTr("Blue"), highlightColour: "#404090" }]
            onSelectedChanged: controls.output = selected
        }
        Column {
            width: controls.width
            spacing: 4
            Behavior on opacity { NumberAnimation { duration: 250 } }
            SliderUpDown {
                width: controls.width
                label: qsTr("Red")
                target: controls.filter
                propname: controls.prefixes[controls.output] + "R"
                minimum: -200
                maximum: 200
                scaleFactor: 0.01
                suffix: "%"
            }
            SliderUpDown {
                width: controls.width
                label: qsTr("Green")
                target: controls.filter
                propname: controls.prefixes[controls.output] + "G"
                minimum: -200
                maximum: 200
                scaleFactor: 0.01
                suffix: "%"
            }
            SliderUpDown {
                width: controls.width
                label: qsTr("Blue")
                target: controls.filter
                propname: controls.prefixes[controls.output] + "B"
                minimum: -200
                maximum: 200
                scaleFactor: 0.01
                suffix: "%"
            }
            SliderUpDown {
                width: controls.width
                label: qsTr("Offset")
                target: controls.filter
                propname: controls.prefixes[controls.output] + "Offset"
                minimum: -200
                maximum: 200
                scaleFactor: 0.01
                suffix: "%"
            }
        }
    }
}
