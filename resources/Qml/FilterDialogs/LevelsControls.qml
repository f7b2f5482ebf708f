import QtQuick
import Morvanta 1.0
import "../Widgets"

// Levels of the combined or one colour channel: input black, white and midpoint, output black and
// white, and three droppers that pick points from the image.
Item {
    id: controls
    width: 300
    height: 350
    property variant filter
    property string title: qsTr("Levels")
    property int channel: 0
    readonly property bool mono: filter ? filter.isMonochromeSurface : false
    // An adjustment layer's filter shows its layer's histogram, any other the picture's.
    readonly property var histogram: {
        if (!project) return null
        var layer = project.selectedLayer
        return layer && filter && layer.filter === filter ? project.currentLayerHistogram : project.histogram
    }
    readonly property var levels: filter ? [filter.rgbLevels, filter.redLevels, filter.greenLevels,
                                            filter.blueLevels][mono ? 0 : channel] : null

    function setController(controller) { filter = controller }

    // Toggled by the filter after a dropper pick or loaded parameters: the handles re-read.
    readonly property bool updateUI: filter ? filter.updateUI : false
    onUpdateUIChanged: {
        inputSlider.placeHandles()
        outputSlider.placeHandles()
        gammaView.follow()
    }
    onLevelsChanged: {
        inputSlider.placeHandles()
        outputSlider.placeHandles()
        gammaView.follow()
    }

    // The middle input entry shows the midpoint as the gamma a photographer knows (1 at neutral):
    // the midpoint maps the middle input to a = (1 - midpoint) / 2 of the output range, as a power
    // curve x^(1/g) does for g = ln 0.5 / ln a.
    function gammaOf(midpoint) { return Math.log(0.5) / Math.log((1 - midpoint) / 2) }
    function midpointOf(gamma) { return Math.max(-0.99, Math.min(0.99, 1 - 2 * Math.pow(0.5, 1 / gamma))) }
    QtObject {
        id: gammaView
        objectName: "gammaView"
        property real gamma: 1
        property bool following: false
        function follow() {
            following = true
            gamma = controls.levels ? Number(controls.gammaOf(controls.levels.midpoint).toFixed(2)) : 1
            following = false
        }
        onGammaChanged: {
            if (following || !controls.levels) return
            var m = controls.midpointOf(gamma)
            if (Math.abs(m - controls.levels.midpoint) > 0.00001) app.setNoUndo(controls.levels, "midpoint", m)
        }
    }
    Connections {
        target: controls.levels
        ignoreUnknownSignals: true
        function onValueChanged() { gammaView.follow() }
    }

    Column {
        spacing: 6
        Row {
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
        HistogramItem {
            objectName: "histogram"
            width: 256
            height: 120
            opacity: 0.8
            histogram: controls.histogram
        }
        Text { text: qsTr("Input Levels"); color: "#f0f0f0"; font.pixelSize: 12 }
        MinMaxSlider {
            id: inputSlider
            width: 256
            minimum: 0
            maximum: 255
            target: controls.levels
            minPropname: "blackIn"
            maxPropname: "whiteIn"
            midPropname: "midpoint"
        }
        Row {
            spacing: 8
            NumericUpDownEntry { width: 80; target: controls.levels; propname: "blackIn"; minimum: 0; maximum: 255 }
            NumericUpDownEntry {
                objectName: "gammaEntry"
                width: 80
                target: gammaView
                propname: "gamma"
                minimum: 0.13
                maximum: 138
                decimals: 2
                valueStep: 0.01
                tooltip: qsTr("Gamma of the midtones")
            }
            NumericUpDownEntry { width: 80; target: controls.levels; propname: "whiteIn"; minimum: 0; maximum: 255 }
        }
        Text { text: qsTr("Output Levels"); color: "#f0f0f0"; font.pixelSize: 12 }
        MinMaxSlider {
            id: outputSlider
            width: 256
            minimum: 0
            maximum: 255
            target: controls.levels
            minPropname: "blackOut"
            maxPropname: "whiteOut"
        }
        Row {
            spacing: 8
            NumericUpDownEntry { width: 80; target: controls.levels; propname: "blackOut"; minimum: 0; maximum: 255 }
            NumericUpDownEntry { width: 80; target: controls.levels; propname: "whiteOut"; minimum: 0; maximum: 255 }
        }
        Row {
            spacing: 8
            Button {
                width: 60
                text: qsTr("Black")
                tooltip: qsTr("Click in the image to set the black point")
                highlighted: controls.filter && controls.filter.mouseMode === 1
                onClicked: app.setNoUndo(controls.filter, "mouseMode", 1)
            }
            Button {
                width: 60
                text: qsTr("Gray")
                tooltip: qsTr("Click in the image to set the gray point")
                highlighted: controls.filter && controls.filter.mouseMode === 3
                onClicked: app.setNoUndo(controls.filter, "mouseMode", 3)
            }
            Button {
                width: 60
                text: qsTr("White")
                tooltip: qsTr("Click in the image to set the white point")
                highlighted: controls.filter && controls.filter.mouseMode === 2
                onClicked: app.setNoUndo(controls.filter, "mouseMode", 2)
            }
        }
    }
}
