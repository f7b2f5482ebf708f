import QtQuick
import Morvanta 1.0

// A native pop-up list of the model entries whose `hide` is not set, ticked by `isChecked` where an
// entry has one and greyed where its `enabled` is false; "---" is a separator. The index counts the
// shown entries only. showMenu takes a position in the parent's coordinates.
Item {
    id: menu
    property var model: []
    signal menuTriggered(int idx)
    property bool open: false
    property int chosen: -1

    function entryCount() { return model ? (model.count !== undefined ? model.count : model.length) : 0 }
    function entryAt(i) { return model.get !== undefined ? model.get(i) : model[i] }
    function entryText(e) { return e === undefined || e === null ? "" : (e.name !== undefined ? String(e.name) : String(e)) }
    function showMenu(x, y) {
        dropDown.clear()
        var shown = 0
        for (var i = 0; i < entryCount(); ++i) {
            var e = entryAt(i)
            if (e && e.hide) continue
            if (e && e.isChecked !== undefined && e.isChecked !== null)
                dropDown.addItem(entryText(e), e.isChecked ? true : false)
            else
                dropDown.addItem(entryText(e))
            if (e && e.enabled === false) dropDown.setItemEnabled(shown, false)
            ++shown
        }
        chosen = -1
        dropDown.selectedIdx = 0
        var p = menu.parent ? menu.parent.mapToItem(null, x, y) : Qt.point(x, y)
        dropDown.showDropdown(Math.round(p.x), Math.round(p.y))
        if (chosen >= 0) menuTriggered(chosen)
    }

    DropDown {
        id: dropDown
        width: 180
        qmlView: typeof view !== "undefined" ? view : null
        onDropDownOpened: menu.open = true
        onDropDownClosed: menu.open = false
        onSelectedIdxChanged: if (menu.open) menu.chosen = selectedIdx
    }
}
