import QtQuick
import Morvanta 1.0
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
    // An adjustment layer's filter shows its layer's histogram, any other the picture's.
    readonly property var histogram: {
        if (!project) return null
        var layer = project.selectedLayer
        return layer && filter && layer.filter === filter ? project.currentLayerHistogram : project.histogram
    }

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
        HistogramItem {
            objectName: "histogram"
            anchors.fill: parent
            opacity: 0.2
            histogram: controls.histogram
        }
        CurveEditor {
            id: editor
            objectName: "curveEditor"
            anchors.fill: parent
            rgbCurve: controls.filter ? controls.filter.rgbCurve : null
            rCurve: controls.filter ? controls.filter.rCurve : null
            gCurve: controls.filter ? controls.filter.gCurve : null
            bCurve: controls.filter ? controls.filter.bCurve : null
            activeCurve: controls.mono ? 0 : controls.channel
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onPressed: function(mouse) {
                    editor.onMousePressed(mouse.x, mouse.y, mouse.button)
                    editor.onMouseMoved(mouse.x, mouse.y, mouse.buttons)
                }
                onPositionChanged: function(mouse) { editor.onMouseMoved(mouse.x, mouse.y, mouse.buttons) }
                onReleased: function(mouse) { editor.onMouseReleased(mouse.x, mouse.y, mouse.button) }
            }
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
