import QtQuick
import "../Utils.js" as Utils

Item {
    id: entry
    width: 100
    height: 22
    property real minimum: 0
    property real maximum: 100
    property int decimals: maximum - minimum <= 2 ? 2 : 0
    property int editDecimals: decimals
    // The decimals the editor takes while typing (more than it opens with, where a field needs them).
    property int inputDecimals: editDecimals
    property var target: null
    property string propname: ""
    property bool undoEnable: false
    property real value: target && propname ? Number(target[propname]) / scaleFactor : 0
    property real valueStep: 1
    property real scaleFactor: 1
    property bool isEditing: false
    property string label: ""
    property real labelWidth: label.length ? labelText.implicitWidth : 0
    property string suffix: ""
    property string tooltip: ""
    signal valueEdited()

    function setValue(v) {
        v = Utils.clamp(v, minimum, maximum)
        if (!target || !propname || Math.abs(v - value) <= 0.0001) return
        if (undoEnable) app.setUndoCommand(target, propname, v * scaleFactor)
        else app.setNoUndo(target, propname, v * scaleFactor)
        valueEdited()
    }
    function openEditor() {
        isEditing = true
        input.typed = false
        input.text = value.toFixed(editDecimals)
        input.selectAll()
        input.forceActiveFocus()
    }

    // Set while Return or Escape hands the focus back from the editor: the entry keeps the focus
    // closed (the key itself goes on to the dialog around the field).
    property bool leavingEditor: false
    function leaveEditor() {
        leavingEditor = true
        entry.forceActiveFocus()
        leavingEditor = false
    }

    // Focus reached by the keyboard (Tab) opens the editor a moment later, unless the focus has moved
    // on meanwhile (Tab pressed again at once).
    onActiveFocusChanged: {
        if (activeFocus && !isEditing && !leavingEditor) focusTimer.restart()
        else if (!activeFocus) focusTimer.stop()
    }
    Timer {
        id: focusTimer
        objectName: "openEditorTimer"
        interval: 50
        onTriggered: if (entry.activeFocus && !entry.isEditing) entry.openEditor()
    }

    Text {
        id: labelText
        width: entry.labelWidth
        anchors.verticalCenter: parent.verticalCenter
        text: entry.label
        color: "#f0f0f0"
        font.pixelSize: 12
    }
    Item {
        id: box
        anchors.left: labelText.right
        anchors.leftMargin: entry.label.length ? 4 : 0
        anchors.right: parent.right
        height: parent.height
        BorderImage {
            anchors.fill: parent
            anchors.topMargin: 2
            anchors.bottomMargin: 2
            border { left: 8; top: 8; right: 22; bottom: 8 }
            source: "../Images/UpDownBox.png"
        }
        Text {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.rightMargin: 22
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignHCenter
            visible: !entry.isEditing
            text: entry.value.toFixed(entry.decimals) + entry.suffix
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        MouseArea {
            anchors.fill: parent
            anchors.rightMargin: 22
            onReleased: entry.openEditor()
        }
        TextInput {
            id: input
            anchors.fill: parent
            anchors.rightMargin: 22
            visible: entry.isEditing
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            color: "#203050"
            selectionColor: "#707070"
            selectByMouse: true
            font.pixelSize: 12
            validator: DoubleValidator { decimals: entry.inputDecimals }
            // Set when the user changes the text: only then is it read back. The text the editor opens
            // with is a rounding of the value, and leaving it as it is changes nothing.
            property bool typed: false
            onTextEdited: typed = true
            function commit() {
                if (!typed) return
                typed = false
                var v = parseFloat(text)
                if (!isNaN(v)) entry.setValue(v)
            }
            onActiveFocusChanged: {
                commit()
                if (!activeFocus) entry.isEditing = false
            }
            Keys.onPressed: function(event) {
                var step = entry.valueStep * ((event.modifiers & Qt.ShiftModifier) ? 10 : 1)
                if (event.key === Qt.Key_Up) entry.setValue(entry.value + step)
                else if (event.key === Qt.Key_Down) entry.setValue(entry.value - step)
                else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    // What was typed is taken, and the key goes on: a dialog around the field takes it
                    // as its Ok, from any field and however the field was reached (a click, Tab).
                    entry.leaveEditor()
                    event.accepted = false
                    return
                } else if (event.key === Qt.Key_Escape) {
                    typed = false
                    text = entry.value.toFixed(entry.editDecimals)
                    entry.leaveEditor()
                } else return
                if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                    typed = false
                    text = entry.value.toFixed(entry.editDecimals)
                }
                event.accepted = true
            }
        }
        MouseArea {
            id: arrows
            anchors.right: parent.right
            width: 22
            height: parent.height
            property real pressY: 0
            property real pressValue: 0
            property bool moved: false
            onPressed: function(mouse) {
                pressY = mouse.y
                pressValue = entry.value
                moved = false
            }
            onPositionChanged: function(mouse) {
                if (!(mouse.buttons & Qt.LeftButton)) return
                var dy = pressY - mouse.y
                if (dy !== 0) moved = true
                entry.setValue(pressValue + dy * Math.min(1, (entry.maximum - entry.minimum) / 200))
            }
            onClicked: function(mouse) {
                if (moved) return
                var step = entry.valueStep * ((mouse.modifiers & Qt.ShiftModifier) ? 10 : 1)
                entry.setValue(entry.value + (mouse.y < 11 ? step : -step))
            }
        }
    }
}
