import QtQuick

// Keeps owner.isVisible equal to whether the owner holds the active focus.
Item {
    id: toggle
    property Item owner: null

    function toggleVisible() {
        if (!owner) return
        if (owner.opacity < 0.5) owner.forceActiveFocus()
        else owner.focus = false
    }

    Connections {
        target: toggle.owner
        function onActiveFocusChanged() { toggle.owner.isVisible = toggle.owner.activeFocus }
    }
}
