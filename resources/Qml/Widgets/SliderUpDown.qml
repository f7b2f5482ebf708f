import QtQuick
import "../Utils.js" as Utils

// A horizontal value bar: drag to set (Ctrl for a tenth of the speed), double-click to type.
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
    property bool changed: false
    property bool editPending: false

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
        if (undoEnable && dragging) app.setUndoCommand(target, propname, stored)
        else if (undoEnable) app.setWithUndo(undoString, target, propname, stored)
        else app.setNoUndo(target, propname, stored)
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
        onTriggered: if (slider.undoEnable) app.endCommand()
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
            slider.pressValue = slider.value
            slider.pressX = x
            slider.changed = false
            slider.dragging = true
            slider.forceActiveFocus()
            if (slider.undoEnable) app.startCommand(slider.undoString, slider.target, slider.propname)
        }
        onPressed: function(mouse) {
            slider.pressed = true
            // The second press of a double-click comes while the first click's change waits for its
            // commit: the value to restore stays the one from before the first press.
            var restore = commitTimer.running ? slider.pressValue : slider.value
            startDrag(mouse.x)
            slider.pressValue = restore
            slider.setValue(slider.valueAt(mouse.x / width))
        }
        onPositionChanged: function(mouse) {
            if (!slider.dragging) {
                if (slider.editPending) return
                startDrag(mouse.x)
            }
            var offset = mouse.x - slider.pressX
            if (mouse.modifiers & Qt.ControlModifier) offset *= 0.1
            slider.setValue(slider.valueAt((slider.pressX + offset) / width))
        }
        onReleased: {
            slider.pressed = false
            slider.dragging = false
            if (slider.changed) commitTimer.restart()
            else if (slider.undoEnable) app.cancelCommand()
        }
        onDoubleClicked: {
            commitTimer.stop()
            if (slider.undoEnable) app.cancelCommand()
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
            Keys.onReturnPressed: function(event) { slider.forceActiveFocus(); event.accepted = true }
            Keys.onEnterPressed: function(event) { slider.forceActiveFocus(); event.accepted = true }
            Keys.onEscapePressed: function(event) {
                text = slider.value.toFixed(slider.decimals)
                slider.forceActiveFocus()
                event.accepted = true
            }
        }
    }
}
