import QtQuick
import Morvanta 1.0

// Edits a gradient: its strip, one draggable arrow per stop (a press on the strip adds a stop there),
// the selected stop's colour and opacity, a delete button and the row of preset gradients.
Item {
    id: editor
    width: 256
    height: 160
    property var gradient: null
    property var selectedStop: gradient ? gradient.selectedStop : null

    GradientPreview {
        id: preview
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        height: 20
        gradient: editor.gradient
    }
    MouseArea {
        id: addArea
        objectName: "stopStrip"
        x: preview.x
        y: preview.y
        width: preview.width
        height: preview.height + stopRow.height
        onPressed: function(mouse) {
            if (!editor.gradient) return
            var pos = Math.max(0, Math.min(1, mouse.x / width))
            editor.gradient.addStop(editor.gradient.evaluateCol(pos), editor.gradient.evaluateAlpha(pos), pos)
        }
        onPositionChanged: function(mouse) {
            if (editor.gradient && pressed && editor.selectedStop)
                editor.selectedStop.pos = Math.max(0, Math.min(1, mouse.x / width))
        }
        onReleased: if (editor.gradient) editor.gradient.sortStops()
    }
    Item {
        id: stopRow
        objectName: "stopRow"
        anchors.left: preview.left
        anchors.right: preview.right
        anchors.top: preview.bottom
        height: 20
        Repeater {
            model: editor.gradient
            delegate: ColourArrow {
                id: arrow
                property var stop: model.item
                x: stop ? stop.pos * stopRow.width - width / 2 : 0
                color: stop ? stop.col : "#808080"
                selected: editor.gradient !== null && index === editor.gradient.selectedStopIdx
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    drag.target: arrow
                    drag.axis: Drag.XAxis
                    drag.minimumX: -arrow.width / 2
                    drag.maximumX: stopRow.width - arrow.width / 2 - 1
                    onPressed: if (editor.gradient) editor.gradient.selectedStopIdx = index
                    onPositionChanged: {
                        if (!pressed || !arrow.stop) return
                        var range = drag.maximumX - drag.minimumX
                        if (range > 0) arrow.stop.pos = (arrow.x - drag.minimumX) / range
                    }
                    onReleased: if (editor.gradient) editor.gradient.sortStops()
                    onDoubleClicked: if (arrow.stop) app.pickColourFromDialog(arrow.stop, "col")
                }
            }
        }
    }
    ColourButton {
        id: colourButton
        anchors.left: preview.left
        anchors.top: stopRow.bottom
        anchors.topMargin: 8
        width: 50
        height: 30
        target: editor.selectedStop
        propname: "col"
    }
    SliderUpDown {
        objectName: "stopOpacity"
        anchors.left: colourButton.right
        anchors.right: deleteButton.left
        anchors.margins: 10
        anchors.verticalCenter: colourButton.verticalCenter
        label: qsTr("Opacity")
        minimum: 0
        maximum: 100
        scaleFactor: 0.01
        suffix: "%"
        target: editor.selectedStop
        propname: "alpha"
    }
    IconButton {
        id: deleteButton
        anchors.right: preview.right
        anchors.verticalCenter: colourButton.verticalCenter
        unselectedImage: "../Images/Icons/Delete.png"
        selectedImage: "../Images/Icons/DeleteSelected.png"
        tooltip: qsTr("Delete Stop")
        onClicked: if (editor.gradient && editor.gradient.numStops > 2 && editor.selectedStop)
                       editor.gradient.removeStop(editor.selectedStop)
    }
    Flow {
        anchors.left: preview.left
        anchors.right: preview.right
        anchors.top: colourButton.bottom
        anchors.topMargin: 8
        spacing: 4
        Repeater {
            model: editor.gradient ? editor.gradient.presets : null
            delegate: GradientPreview {
                width: 30
                height: 20
                gradient: model.item
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (editor.gradient) editor.gradient.loadFromPreset(index)
                }
            }
        }
    }
}
