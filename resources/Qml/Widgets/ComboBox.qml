import QtQuick
import Morvanta 1.0

// A box showing the selected entry's `name`; a click opens the native list of entries below it.
Item {
    id: box
    width: 100
    height: 22
    property int selected: 0
    property int hovered: -1
    property var model: null
    property string tooltip: ""
    property bool dropDownOpen: false
    // An entry chosen in the list, the one already selected too (selectedChanged comes only for another).
    signal activated(int index)
    opacity: enabled ? 1 : 0.5
    // An open list is drawn over, and takes the clicks of, its siblings that follow it.
    z: dropDownOpen ? 100 : 0

    function entryCount() {
        if (!model) return 0
        if (model.count !== undefined) return model.count
        if (model.length !== undefined) return model.length
        return 0
    }
    function entryName(i) {
        if (!model || i < 0 || i >= entryCount()) return ""
        var e = model.get !== undefined ? model.get(i) : model[i]
        if (e === undefined || e === null) return ""
        return e.name !== undefined ? String(e.name) : String(e)
    }
    function setSelected(idx) { selected = idx }
    function openList() {
        dropDown.clear()
        for (var i = 0; i < entryCount(); ++i)
            dropDown.addItem(entryName(i))
        dropDown.selectedIdx = selected
        var p = box.mapToItem(null, 0, box.height)
        dropDown.showDropdown(Math.round(p.x), Math.round(p.y))
    }

    DropDown {
        id: dropDown
        width: box.width
        qmlView: typeof view !== "undefined" ? view : null
        onDropDownOpened: box.dropDownOpen = true
        onDropDownClosed: box.dropDownOpen = false
        onHoveredIdxChanged: box.hovered = hoveredIdx
        onSelectedIdxChanged: {
            if (!box.dropDownOpen) return
            box.selected = selectedIdx
            box.activated(selectedIdx)
        }
    }

    BorderImage {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        border { left: 8; top: 8; right: 22; bottom: 8 }
        source: "../Images/ComboBox.png"
    }
    Text {
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        text: box.entryName(box.selected)
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        color: "#f0f0f0"
        font.pixelSize: 12
    }
    MouseArea {
        anchors.fill: parent
        onClicked: if (box.enabled && box.entryCount() > 0) box.openList()
    }
}
