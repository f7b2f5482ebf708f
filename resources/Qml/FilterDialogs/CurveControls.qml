import QtQuick
import "../Widgets"

// Tone curves: pre-saturation, the channel the editor works on, and the curve area over the
// histogram with grey ramps along its edges.
Item {
    id: controls
    width: 300
    height: 350
    property variant filter
    property string title: qsTr("Curves")
    property int channel: 0
    readonly property bool mono: filter ? filter.isMonochromeSurface : false

    function setController(controller) { filter = controller }

    SliderUpDown {
        id: saturation
        width: controls.width
        visible: !controls.mono
        label: qsTr("Pre-Saturation")
        target: controls.filter
        propname: "saturation"
        minimum: -100
        maximum: 100
        scaleFactor: 0.01
        suffix: "%"
    }
    Row {
        id: channels
        y: 28
        spacing: 10
        visible: !controls.mono
        Repeater {
            model: [qsTr("RGB"), qsTr("R"), qsTr("G"), qsTr("B")]
            Button {
                width: 40
                text: modelData
                highlighted: index === controls.channel
                onClicked: controls.channel = index
            }
        }
    }
    Item {
        id: area
        x: 22
        y: 62
        width: 256
        height: 256
        // The histogram behind the editor and the curve editor itself: empty frames of their size
        // until those items exist.
        Rectangle {
            objectName: "histogram"
            anchors.fill: parent
            opacity: 0.2
            color: "#404040"
        }
        Rectangle {
            objectName: "curveEditor"
            anchors.fill: parent
            color: "transparent"
            border.color: "#808080"
        }
    }
    Image {
        x: area.x
        y: area.y + area.height + 2
        width: area.width
        height: 8
        source: "../Images/BWGradHorz.png"
    }
    Image {
        // The vertical ramp: the horizontal one turned, dark at the bottom.
        x: area.x - 10 - (area.height - 8) / 2
        y: area.y + (area.height - 8) / 2
        width: area.height
        height: 8
        rotation: -90
        source: "../Images/BWGradHorz.png"
    }
    Row {
        // Preset files, for building looks: shown only with the debug options, which are off.
        visible: false
        anchors.bottom: parent.bottom
        spacing: 8
        Button { text: qsTr("Save"); onClicked: controls.filter.savePreset() }
        Button { text: qsTr("Load"); onClicked: controls.filter.loadPreset() }
    }
}
