import QtQuick

// An icon button whose release opens a menu of the model's entries (each its `name`, or a string).
IconButton {
    id: menuButton
    property var model: []
    signal menuTriggered(int idx)

    onMouseUp: menu.showMenu(0, height)

    ContextMenu {
        id: menu
        model: menuButton.model
        onMenuTriggered: function(idx) { menuButton.menuTriggered(idx) }
    }
}
