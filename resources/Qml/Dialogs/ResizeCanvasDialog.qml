import QtQuick
import "../Widgets"
import "../Utils.js" as Utils

// Resize Canvas: the new canvas size, typed in pixels, inches, centimetres, millimetres or percent, and
// the anchor (one of nine squares) that places the old image in it.
Item {
    id: page
    width: 300
    height: 170
    property var controller: null
    property string title: qsTr("Resize Canvas")
    property int unit: 0
    property bool converting: true

    function dpi() { return controller ? Math.max(1, controller.projectDpi) : 72 }
    function toPixels(v, full) { return Math.max(0, Math.round(Utils.convertToPixels(v, unit, dpi(), full))) }

    function setController(c) {
        controller = c
        converting = true
        fields.w = c.projectWidth
        fields.h = c.projectHeight
        converting = false
        widthEntry.forceActiveFocus()
    }
    function switchUnit(next) {
        if (!controller || next === unit) return
        var previous = unit
        converting = true
        unit = next
        fields.w = Utils.convertUnits(fields.w, previous, next, dpi(), controller.originalWidth)
        fields.h = Utils.convertUnits(fields.h, previous, next, dpi(), controller.originalHeight)
        converting = false
    }

    Item {
        id: fields
        objectName: "sizeFields"
        visible: false
        property real w: 0
        property real h: 0
        onWChanged: page.sideEdited(true)
        onHChanged: page.sideEdited(false)
    }
    // A side typed below one pixel makes one pixel, and its field shows it.
    function sideEdited(isWidth) {
        if (!controller || converting) return
        var full = isWidth ? controller.originalWidth : controller.originalHeight
        var typed = toPixels(isWidth ? fields.w : fields.h, full)
        if (isWidth) controller.projectWidth = Math.max(1, typed)
        else controller.projectHeight = Math.max(1, typed)
        if (typed >= 1) return
        converting = true
        var shown = Utils.convertUnits(1, 0, unit, dpi(), full)
        if (isWidth) fields.w = shown
        else fields.h = shown
        converting = false
    }

    NumericUpDownEntry {
        id: widthEntry
        objectName: "widthEntry"
        x: 10
        y: 10
        width: 136
        label: qsTr("Width")
        labelWidth: 60
        minimum: 0
        maximum: 10000
        decimals: page.unit === 0 ? 0 : 2
        target: fields
        propname: "w"
        KeyNavigation.tab: heightEntry
    }
    NumericUpDownEntry {
        id: heightEntry
        objectName: "heightEntry"
        x: 10
        y: 35
        width: 136
        label: qsTr("Height")
        labelWidth: 60
        minimum: 0
        maximum: 10000
        decimals: page.unit === 0 ? 0 : 2
        target: fields
        propname: "h"
        KeyNavigation.tab: widthEntry
    }
    ComboBox {
        objectName: "unitBox"
        x: 150
        y: 14
        width: 75
        height: 22
        model: [qsTr("Pixels"), qsTr("Inches"), qsTr("cm"), qsTr("mm"), qsTr("%")]
        onSelectedChanged: page.switchUnit(selected)
    }
    Grid {
        objectName: "anchorGrid"
        y: 60
        anchors.horizontalCenter: parent.horizontalCenter
        columns: 3
        spacing: 2
        Repeater {
            model: 9
            Rectangle {
                objectName: "anchor" + index
                width: 30
                height: 30
                property int h: index % 3
                property int v: Math.floor(index / 3)
                color: page.controller && page.controller.alignH === h && page.controller.alignV === v ? "yellow" : "#808080"
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        if (!page.controller) return
                        page.controller.alignH = parent.h
                        page.controller.alignV = parent.v
                    }
                }
            }
        }
    }
}
