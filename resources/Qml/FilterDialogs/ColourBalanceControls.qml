import QtQuick
import "../Widgets"

// Color Balance: cyan/red, magenta/green and yellow/blue offsets of the chosen tonal range.
Item {
    id: controls
    width: 300
    height: 134
    property variant filter
    property string title: qsTr("Color Balance")
    property int range: 1
    readonly property var suffixes: ["Shadow", "", "Hilight"]

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 6
        SelectButton {
            id: rangeSelect
            anchors.horizontalCenter: parent.horizontalCenter
            model: [{ label: qsTr("Shadows") }, { label: qsTr("Midtones") }, { label: qsTr("Highlights") }]
            selected: 1
            onSelectedChanged: controls.range = selected
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Cyan / Red")
            target: controls.filter
            propname: "redOffset" + controls.suffixes[controls.range]
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
            showPlus: true
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Magenta / Green")
            target: controls.filter
            propname: "greenOffset" + controls.suffixes[controls.range]
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
            showPlus: true
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Yellow / Blue")
            target: controls.filter
            propname: "blueOffset" + controls.suffixes[controls.range]
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
            showPlus: true
        }
    }
}
