import QtQuick
import Morvanta 1.0
import "Widgets"

// The development controls of the selected camera-raw layer: its shot data, the composite's histogram,
// Auto, one slider per setting, the four-band tone equaliser per channel and "Convert to 8-bit". Every
// slider drag and equaliser drag is one history step; Auto is one composite step. While it slides out
// the panel keeps showing the layer it showed. While a filter or an adjustment layer is being edited it
// takes no input, as the layer panel and the menus.
Item {
    id: panel
    width: 250
    // The selected camera-raw layer, or null.
    property QtObject selectedLayer: null
    property QtObject project: null
    property QtObject rawLayer: null
    onSelectedLayerChanged: if (selectedLayer) rawLayer = selectedLayer
    Component.onCompleted: if (selectedLayer) rawLayer = selectedLayer
    visible: opacity > 0
    // A filter edit holds its target (this layer's mask, say) until Ok or Cancel.
    readonly property bool locked: app.isEditingAFilter

    // The shot data texts; a value the file does not hold (0) is left out.
    function isoText(l) { return l && l.iso > 0 ? "ISO " + l.iso.toFixed(0) : "" }
    function focalLengthText(l) { return l && l.focalLength > 0 ? l.focalLength.toFixed(0) + "mm" : "" }
    function apertureText(l) { return l && l.aperture > 0 ? "f/" + l.aperture.toFixed(1) : "" }
    function shutterText(l) {
        if (!l || !(l.shutterSpeed > 0)) return ""
        var s = l.shutterSpeed
        return (s >= 1 ? s.toFixed(1) : "1/" + (1 / s).toFixed(0)) + " sec"
    }

    // Darker than the tool panel, so that the sliders and buttons stand out on it.
    Rectangle {
        anchors.fill: parent
        color: "#464646"
        opacity: 0.95
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
        }
    }

    Flickable {
        // Disabled, its controls also give up the keyboard focus: an open number entry commits before
        // the edit takes its target.
        enabled: !panel.locked
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: width
        contentHeight: controls.height
        interactive: contentHeight > height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: controls
            width: parent.width
            spacing: 6

            Row {
                objectName: "shotData"
                spacing: 12
                height: 18
                Repeater {
                    model: [panel.isoText(panel.rawLayer), panel.focalLengthText(panel.rawLayer),
                            panel.apertureText(panel.rawLayer), panel.shutterText(panel.rawLayer)]
                    Text {
                        text: modelData
                        visible: text.length > 0
                        color: "#f0f0f0"
                        font.pixelSize: 12
                    }
                }
            }

            HistogramItem {
                objectName: "histogram"
                width: controls.width
                height: 70
                histogram: panel.project ? panel.project.histogram : null
            }

            Button {
                objectName: "autoButton"
                text: qsTr("Auto")
                tooltip: qsTr("Set the exposure, black level, recovery and fill light from the image")
                onClicked: if (panel.rawLayer) panel.rawLayer.autoExpose()
            }

            SliderUpDown {
                objectName: "exposureSlider"
                width: controls.width
                label: qsTr("Exposure")
                target: panel.rawLayer
                propname: "exposure"
                minimum: -4
                maximum: 4
                decimals: 2
                showPlus: true
                undoEnable: true
                undoString: qsTr("Edit Exposure")
            }
            SliderUpDown {
                objectName: "blackLevelSlider"
                width: controls.width
                label: qsTr("Black Level")
                target: panel.rawLayer
                propname: "blackLevel"
                minimum: 0
                maximum: 100
                scaleFactor: 0.01
                undoEnable: true
                undoString: qsTr("Edit Black Level")
            }
            SliderUpDown {
                objectName: "fillLightSlider"
                width: controls.width
                label: qsTr("Fill Light")
                target: panel.rawLayer
                propname: "fillLight"
                minimum: 0
                maximum: 100
                scaleFactor: 0.01
                suffix: "%"
                undoEnable: true
                undoString: qsTr("Edit Fill Light")
            }
            SliderUpDown {
                objectName: "recoverySlider"
                width: controls.width
                label: qsTr("Recovery")
                target: panel.rawLayer
                propname: "recovery"
                minimum: 0
                maximum: 100
                scaleFactor: 0.01
                suffix: "%"
                undoEnable: true
                undoString: qsTr("Edit Recovery")
            }
            SliderUpDown {
                objectName: "whiteBalanceSlider"
                width: controls.width
                label: qsTr("White Balance")
                target: panel.rawLayer
                propname: "temperatureAdjust"
                minimum: -100
                maximum: 100
                scaleFactor: 0.01
                suffix: "%"
                undoEnable: true
                undoString: qsTr("Edit White Balance")
            }
            SliderUpDown {
                objectName: "vibranceSlider"
                width: controls.width
                label: qsTr("Vibrance")
                target: panel.rawLayer
                propname: "vibrance"
                minimum: -100
                maximum: 100
                scaleFactor: 0.01
                suffix: "%"
                undoEnable: true
                undoString: qsTr("Edit Vibrance")
            }
            SliderUpDown {
                objectName: "contrastSlider"
                width: controls.width
                label: qsTr("Contrast")
                target: panel.rawLayer
                propname: "contrast"
                minimum: -100
                maximum: 100
                scaleFactor: 0.01
                suffix: "%"
                undoEnable: true
                undoString: qsTr("Edit Contrast")
            }
            SliderUpDown {
                objectName: "crossProcessSlider"
                width: controls.width
                label: qsTr("Cross Process")
                target: panel.rawLayer
                propname: "crossProcess"
                minimum: 0
                maximum: 100
                scaleFactor: 0.01
                suffix: "%"
                undoEnable: true
                undoString: qsTr("Edit Cross Process")
            }

            Item { width: 1; height: 4 }
            Text {
                text: qsTr("Tone Equaliser")
                color: "#f0f0f0"
                font.pixelSize: 12
            }
            SelectButton {
                id: channelSelector
                objectName: "channelSelector"
                tooltip: qsTr("The channel the equaliser edits")
                model: [{ label: qsTr("Lum") }, { label: qsTr("R") }, { label: qsTr("G") }, { label: qsTr("B") }]
            }
            Rectangle {
                width: controls.width
                height: 120
                color: "#404040"
                ToneEQ {
                    id: toneEqualiser
                    objectName: "toneEqualiser"
                    anchors.fill: parent
                    rgbLevels: panel.rawLayer ? panel.rawLayer.rgbLevels : null
                    redLevels: panel.rawLayer ? panel.rawLayer.redLevels : null
                    greenLevels: panel.rawLayer ? panel.rawLayer.greenLevels : null
                    blueLevels: panel.rawLayer ? panel.rawLayer.blueLevels : null
                    activeLevels: channelSelector.selected
                    undoEnabled: true
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        // A handle drag is vertical: the panel's scrolling must not take it over.
                        preventStealing: true
                        onPressed: function(mouse) { toneEqualiser.onMousePressed(mouse.x, mouse.y, mouse.button) }
                        onReleased: function(mouse) { toneEqualiser.onMouseReleased(mouse.x, mouse.y, mouse.button) }
                        // A drag taken away (the panel locked under the pointer) ends as a release.
                        onCanceled: toneEqualiser.onMouseReleased(0, 0, Qt.LeftButton)
                        onPositionChanged: function(mouse) { toneEqualiser.onMouseMoved(mouse.x, mouse.y, mouse.buttons) }
                    }
                }
            }

            Item { width: 1; height: 4 }
            Button {
                objectName: "convertButton"
                width: controls.width
                text: qsTr("Convert to 8-bit")
                tooltip: qsTr("Turn the developed image into an ordinary layer")
                onClicked: app.onRasteriseLayer()
            }
        }
    }

    // Locked: a light veil over the panel swallows the pointer and the wheel.
    Rectangle {
        objectName: "inputBlock"
        anchors.fill: parent
        color: "white"
        opacity: 0.1
        visible: panel.locked
        z: 2000
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: function(wheel) { wheel.accepted = true }
        }
    }
}
