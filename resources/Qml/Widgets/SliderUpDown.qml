import QtQuick
import "../Utils.js" as Utils

// A horizontal value bar: drag to set (Ctrl for a tenth of the speed), double-click to type. With undo
// each press that changes the value is one history step, committed half a second after the release
// unless a double-click follows; the glue ends it earlier when anything else is done meanwhile.
Item {
    id: slider
    width: 200
    height: 22
    property real minimum: 0
    property real maximum: 100
    property real sliderMin: minimum
    property real sliderMax: maximum
    property real sliderMid: (sliderMax - sliderMin) / 2
    property int decimals: maximum - minimum <= 2 ? 2 : 0
    property real scaleFactor: 1
    property var target: null
    property string propname: ""
    property bool undoEnable: false
    property string undoString: label
    property real value: target && propname ? Number(target[propname]) / scaleFactor : 0
    property string tooltip: ""
    property string label: ""
    property string suffix: ""
    property bool showPlus: false
    property real labelWidth: 0
    signal valueEdited()

    property bool pressed: false
    property real pressValue: 0
    property real pressX: 0
    property bool dragging: false
    // The value changed during this press.
    property bool changed: false
    // The step of an earlier press still waits for its commit (a double-click may yet drop it).
    property bool held: false
    property bool editPending: false
    // What this slider's step edits, kept from its start: the commit ends that step and no other.
    property var commandTarget: null
    property string commandProperty: ""
    // A press that came while a step was held sets its value only once it is known not to be the
    // second press of a double-click (which restores the value instead): the double-click follows the
    // press at once, before anything else is handled.
    property bool pressValuePending: false
    function applyPressValue() {
        if (!pressValuePending) return
        pressValuePending = false
        if (dragging) setValue(valueAt(pressX / width))
    }

    readonly property real biasB: 1 - sliderMid / (sliderMax - sliderMin)

    function barPosition(v) { return Utils.bias(Utils.clamp((v - sliderMin) / (sliderMax - sliderMin), 0, 1), biasB) }
    function valueAt(t) { return Utils.clamp(sliderMin + Utils.bias(t, 1 - biasB) * (sliderMax - sliderMin), sliderMin, sliderMax) }
    function displayText() {
        var s = label.length ? label + ": " : ""
        if (showPlus && value >= 0) s += "+"
        return s + value.toFixed(decimals) + suffix
    }
    function setValue(v) {
        v = Number(v)
        if (!isFinite(v)) return
        v = Utils.clamp(v, minimum, maximum)
        v = Number(v.toFixed(decimals))
        if (!target || !propname || Math.abs(v - value) <= 0.0001) return
        var stored = v * scaleFactor
        if (undoEnable && dragging) {
            // The step starts with the first change of a press. A step still held from the press
            // before is ended by the glue as it stands, and a double-click now restores from here.
            if (!changed) {
                if (held) pressValue = value
                held = false
                commandTarget = target
                commandProperty = propname
                app.startCommand(undoString, target, propname)
            }
            app.setUndoCommand(target, propname, stored)
        } else if (undoEnable) {
            app.setWithUndo(undoString, target, propname, stored)
        } else {
            app.setNoUndo(target, propname, stored)
        }
        changed = true
        valueEdited()
    }

    Rectangle {
        id: bar
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        color: slider.pressed ? "#707070" : "#606060"
        Rectangle {
            width: parent.width * slider.barPosition(slider.value)
            height: parent.height
            color: slider.pressed ? "#4060c0" : "#7090b4"
        }
        BorderImage {
            anchors.fill: parent
            border { left: 8; top: 8; right: 8; bottom: 8 }
            source: "../Images/InnerShadow.png"
        }
        Text {
            anchors.centerIn: parent
            text: slider.displayText()
            color: "black"
            font.pixelSize: 12
            visible: !entry.visible
        }
    }

    Timer {
        id: commitTimer
        interval: 500
        onTriggered: {
            slider.held = false
            if (slider.undoEnable) app.endCommand(slider.commandTarget, slider.commandProperty)
        }
    }
    Timer {
        id: openEntryTimer
        interval: 50
        onTriggered: {
            entry.visible = true
            input.text = slider.value.toFixed(slider.decimals)
            input.selectAll()
            input.forceActiveFocus()
            slider.editPending = false
        }
    }
    Timer {
        id: closeEntryTimer
        interval: 50
        onTriggered: entry.visible = false
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: false
        function startDrag(x) {
            // A press while the last step waits for its commit holds that step: the second press of a
            // double-click must be able to drop it, and the value to restore stays the one from before
            // the first press.
            var restore = commitTimer.running ? slider.pressValue : slider.value
            slider.held = commitTimer.running
            commitTimer.stop()
            slider.pressValue = restore
            slider.pressX = x
            slider.changed = false
            slider.dragging = true
            slider.forceActiveFocus()
        }
        onPressed: function(mouse) {
            slider.pressed = true
            startDrag(mouse.x)
            if (slider.held) {
                slider.pressValuePending = true
                Qt.callLater(slider.applyPressValue)
            } else {
                slider.setValue(slider.valueAt(mouse.x / width))
            }
        }
        onPositionChanged: function(mouse) {
            if (!slider.dragging) {
                if (slider.editPending) return
                startDrag(mouse.x)
            }
            // The move sets the value from here on.
            slider.pressValuePending = false
            var offset = mouse.x - slider.pressX
            if (mouse.modifiers & Qt.ControlModifier) offset *= 0.1
            slider.setValue(slider.valueAt((slider.pressX + offset) / width))
        }
        function endDrag() {
            slider.applyPressValue()
            slider.pressed = false
            slider.dragging = false
            // A step (this press's or a held one) is committed half a second later unless a
            // double-click drops it; a press that changed nothing started none.
            if (slider.changed || slider.held) commitTimer.restart()
            slider.changed = false
        }
        onReleased: endDrag()
        // The press was taken away (the panel locked under the pointer, say): as a release, but a value
        // the press has not set yet is not set any more.
        onCanceled: {
            slider.pressValuePending = false
            endDrag()
        }
        onDoubleClicked: {
            slider.pressValuePending = false
            commitTimer.stop()
            slider.held = false
            slider.changed = false
            if (slider.undoEnable) app.cancelCommand(slider.commandTarget, slider.commandProperty)
            if (slider.target && slider.propname)
                app.setNoUndo(slider.target, slider.propname, slider.pressValue * slider.scaleFactor)
            slider.editPending = true
            openEntryTimer.restart()
        }
    }

    Rectangle {
        id: entry
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        visible: false
        color: "#808080"
        TextInput {
            id: input
            anchors.fill: parent
            anchors.leftMargin: 6
            verticalAlignment: TextInput.AlignVCenter
            horizontalAlignment: TextInput.AlignHCenter
            selectByMouse: true
            font.pixelSize: 12
            validator: DoubleValidator { decimals: slider.decimals }
            function commit() {
                var v = parseFloat(text)
                if (!isNaN(v)) slider.setValue(v)
            }
            onActiveFocusChanged: {
                commit()
                if (!activeFocus) closeEntryTimer.restart()
            }
            // What was typed is taken, and the key goes on: a dialog around the slider takes it as its Ok.
            Keys.onReturnPressed: function(event) { slider.forceActiveFocus(); event.accepted = false }
            Keys.onEnterPressed: function(event) { slider.forceActiveFocus(); event.accepted = false }
            Keys.onEscapePressed: function(event) {
                text = slider.value.toFixed(slider.decimals)
                slider.forceActiveFocus()
                event.accepted = true
            }
        }
    }
}
