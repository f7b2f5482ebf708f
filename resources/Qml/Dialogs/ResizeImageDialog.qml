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
    // Set while the fields are given the controller's pixel size to show: such a change reads
    // nothing back.
    property bool showing: true

    function dpi() { return controller ? Math.max(1, controller.projectDpi) : 72 }
    function toPixels(v, full) { return Math.max(0, Math.round(Utils.convertToPixels(v, unit, dpi(), full))) }
    function fromPixels(px, full) { return Utils.convertUnits(px, 0, unit, dpi(), full) }
    // The decimals a side of px pixels is shown with: none in pixels, otherwise two, or more where two
    // would read back as another size (a 1-pixel side at a high resolution).
    function decimalsFor(px, full) {
        if (unit === 0) return 0
        var v = fromPixels(px, full)
        for (var d = 2; d < 6; ++d)
            if (toPixels(Number(v.toFixed(d)), full) === px) return d
        return 6
    }

    function setController(c) {
        controller = c
        ratio = c.projectWidth / Math.max(1, c.projectHeight)
        showSize()
        widthEntry.forceActiveFocus()
    }
    // The controller holds the size in pixels; the fields show it in the current unit. A field is
    // read back only when the user edits it.
    function showSize() {
        if (!controller) return
        showing = true
        fields.w = fromPixels(controller.projectWidth, controller.originalWidth)
        fields.h = fromPixels(controller.projectHeight, controller.originalHeight)
        showing = false
    }
    // A side typed below one pixel is one pixel, and a side that follows the other is at least one
    // pixel; the side that follows never feeds back into the side typed.
    function widthEdited() {
        if (!controller || showing) return
        var pW = Math.max(1, toPixels(fields.w, controller.originalWidth))
        controller.projectWidth = pW
        if (controller.constrainProportions) controller.projectHeight = Math.max(1, Math.floor(pW / ratio))
        showSize()
    }
    function heightEdited() {
        if (!controller || showing) return
        var pH = Math.max(1, toPixels(fields.h, controller.originalHeight))
        controller.projectHeight = pH
        if (controller.constrainProportions) {
            // The smallest width whose floor(width / ratio) is the height.
            var pW = Math.floor(pH * ratio)
            while (pW > 0 && Math.floor(pW / ratio) > pH) --pW
            while (Math.floor(pW / ratio) < pH) ++pW
            controller.projectWidth = Math.max(1, pW)
        }
        showSize()
    }
    // A new unit or resolution keeps the pixel size: the fields show it again.
    function switchUnit(next) {
        if (!controller || next === unit) return
        unit = next
        showSize()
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
        decimals: page.controller ? page.decimalsFor(page.controller.projectWidth, page.controller.originalWidth) : 0
        inputDecimals: page.unit === 0 ? 0 : 6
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
        decimals: page.controller ? page.decimalsFor(page.controller.projectHeight, page.controller.originalHeight) : 0
        inputDecimals: page.unit === 0 ? 0 : 6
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
        onValueEdited: page.showSize()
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
