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
    // A new unit keeps the pixel size: the fields show it again.
    function switchUnit(next) {
        if (!controller || next === unit) return
        unit = next
        showSize()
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
        if (!controller || showing) return
        var full = isWidth ? controller.originalWidth : controller.originalHeight
        var px = Math.max(1, toPixels(isWidth ? fields.w : fields.h, full))
        if (isWidth) controller.projectWidth = px
        else controller.projectHeight = px
        showSize()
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
