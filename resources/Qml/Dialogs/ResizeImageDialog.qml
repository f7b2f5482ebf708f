import QtQuick
import "../Widgets"
import "../Utils.js" as Utils

// Resize Image: the new width, height and resolution of the whole image, typed in pixels, inches,
// centimetres, millimetres or percent; the proportions of the original are kept when asked.
Item {
    id: page
    width: 300
    height: 130
    property var controller: null
    property string title: qsTr("Resize Image")
    // Width / height of the size shown when the dialog opened.
    property real ratio: 1
    property int unit: 0
    // Set while one field follows the other (or both follow a unit change): such a change writes the
    // size but couples nothing back.
    property bool coupling: true

    function dpi() { return controller ? Math.max(1, controller.projectDpi) : 72 }
    function toPixels(v, full) { return Math.max(0, Math.round(Utils.convertToPixels(v, unit, dpi(), full))) }
    function fromPixels(px, full) { return Utils.convertUnits(px, 0, unit, dpi(), full) }

    function setController(c) {
        controller = c
        ratio = c.projectWidth / Math.max(1, c.projectHeight)
        coupling = true
        fields.w = c.projectWidth
        fields.h = c.projectHeight
        coupling = false
        widthEntry.forceActiveFocus()
    }
    function widthEdited() {
        if (!controller) return
        var typed = toPixels(fields.w, controller.originalWidth)
        var pW = Math.max(1, typed)
        controller.projectWidth = pW
        if (coupling) return
        coupling = true
        // The dialog shows the size Ok makes: a side typed below one pixel is one pixel, and a side
        // that follows the other is at least one pixel.
        if (typed < 1) fields.w = fromPixels(pW, controller.originalWidth)
        if (controller.constrainProportions) {
            var pH = Math.max(1, Math.floor(pW / ratio))
            fields.h = fromPixels(pH, controller.originalHeight)
        }
        coupling = false
    }
    function heightEdited() {
        if (!controller) return
        var typed = toPixels(fields.h, controller.originalHeight)
        var pH = Math.max(1, typed)
        controller.projectHeight = pH
        if (coupling) return
        coupling = true
        if (typed < 1) fields.h = fromPixels(pH, controller.originalHeight)
        if (controller.constrainProportions) {
            var pW = Math.floor(pH * ratio)
            while (pW > 0 && Math.floor(pW / ratio) > pH) --pW
            while (Math.floor(pW / ratio) < pH) ++pW
            pW = Math.max(1, pW)
            fields.w = fromPixels(pW, controller.originalWidth)
        }
        coupling = false
    }
    function switchUnit(next) {
        if (!controller || next === unit) return
        var previous = unit
        coupling = true
        unit = next
        fields.w = Utils.convertUnits(fields.w, previous, next, dpi(), controller.originalWidth)
        fields.h = Utils.convertUnits(fields.h, previous, next, dpi(), controller.originalHeight)
        coupling = false
    }
    // A new resolution keeps the pixel size: the fields show it again in the current unit.
    function dpiEdited() {
        if (!controller || unit === 0 || unit === 4) return
        var pW = controller.projectWidth
        var pH = controller.projectHeight
        coupling = true
        fields.w = fromPixels(pW, controller.originalWidth)
        fields.h = fromPixels(pH, controller.originalHeight)
        coupling = false
    }

    // The values the fields show, in the current unit.
    Item {
        id: fields
        objectName: "sizeFields"
        visible: false
        property real w: 0
        property real h: 0
        onWChanged: page.widthEdited()
        onHChanged: page.heightEdited()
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
        KeyNavigation.tab: dpiEntry
    }
    NumericUpDownEntry {
        id: dpiEntry
        objectName: "dpiEntry"
        x: 10
        y: 60
        width: 136
        label: qsTr("Dpi")
        labelWidth: 60
        minimum: 0
        maximum: 10000
        decimals: 0
        target: page.controller
        propname: "projectDpi"
        onValueEdited: page.dpiEdited()
        KeyNavigation.tab: widthEntry
    }
    ComboBox {
        id: unitBox
        objectName: "unitBox"
        x: 150
        y: 14
        width: 75
        height: 22
        model: [qsTr("Pixels"), qsTr("Inches"), qsTr("cm"), qsTr("mm"), qsTr("%")]
        onSelectedChanged: page.switchUnit(selected)
    }
    CheckBox {
        objectName: "constrainCheck"
        x: 10
        anchors.bottom: parent.bottom
        label: qsTr("Constrain Proportions")
        target: page.controller
        propname: "constrainProportions"
    }
}
