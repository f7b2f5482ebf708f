import QtQuick

// An icon button whose release opens a native menu of the model's entries (each its `name`, or a
// string) at the button's position.
IconButton {
    id: menuButton
    property var model: []
    signal menuTriggered(int idx)

    onMouseUp: menu.showMenu(0, 0)

    ContextMenu {
        id: menu
        model: menuButton.model
        onMenuTriggered: function(idx) { menuButton.menuTriggered(idx) }
    }
}
