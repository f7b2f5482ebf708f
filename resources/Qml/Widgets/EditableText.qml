import QtQuick

Item {
    id: editable
    width: 100
    height: 25
    property var target: null
    property string propname: ""
    property bool undoEnable: false
    property string undoString: "Edit Text"
    property string text: target && propname ? String(target[propname]) : ""
    property string tooltip: ""
    property var subMouseArea: null
    property bool isEditing: false
    signal valueEdited()

    function commit(value) {
        if (!target || !propname || value === String(target[propname])) return
        if (undoEnable) app.setWithUndo(undoString, target, propname, value)
        else app.setNoUndo(target, propname, value)
        valueEdited()
    }

    Text {
        anchors.fill: parent
        verticalAlignment: Text.AlignVCenter
        visible: !editable.isEditing
        text: editable.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: "#f0f0f0"
        font.pixelSize: 12
    }
    TextInput {
        id: input
        anchors.fill: parent
        verticalAlignment: TextInput.AlignVCenter
        visible: editable.isEditing
        color: "#f0f0f0"
        selectionColor: "#204050"
        selectByMouse: true
        font.pixelSize: 12
        onActiveFocusChanged: {
            if (!activeFocus && editable.isEditing) {
                editable.commit(text)
                editable.isEditing = false
            }
        }
        Keys.onReturnPressed: focus = false
        Keys.onEnterPressed: focus = false
        Keys.onEscapePressed: {
            text = editable.text
            focus = false
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: !editable.isEditing
        hoverEnabled: true
        function forward(name, mouse) {
            var s = editable.subMouseArea
            if (s && typeof s[name] === "function") s[name](mouse)
        }
        onDoubleClicked: {
            editable.isEditing = true
            input.text = editable.text
            input.selectAll()
            input.forceActiveFocus()
        }
        onClicked: function(mouse) { forward("clicked", mouse) }
        onPressed: function(mouse) { forward("mousePressed", mouse) }
        onReleased: function(mouse) { forward("mouseReleased", mouse) }
        onPositionChanged: function(mouse) { forward("mouseMoved", mouse) }
    }
}
