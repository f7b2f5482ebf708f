import QtQuick
import "../Utils.js" as Utils

// A value box with a vertical slider that pops up above it while the pointer is near. The box is
// `preferredWidth` wide, or wider when its text at the widest value of its range needs more.
Item {
    id: control
    property real preferredWidth: 30
    width: Math.max(preferredWidth, Math.ceil(widestText.width) + 12)
    height: 30
    property real minimum: 0
    property real maximum: 100
    property real sliderMid: (maximum - minimum) / 2
    property int decimals: maximum - minimum < 2 ? 2 : 0
    property real scaleFactor: 1
    property var target: null
    property string propname: ""
    property bool undoEnable: false
    property string undoString: "Edit Value"
    property real value: target && propname ? Number(target[propname]) / scaleFactor : 0
    property string label: ""
    property string suffix: ""
    property string tooltip: ""
    signal valueEdited()
    signal dragStarted()
    signal dragEnded()

    function displayText(v) {
        return (label.length ? label + ": " : "") + v.toFixed(decimals) + suffix
    }
    TextMetrics {
        id: widestText
        font.pixelSize: 12
        text: control.displayText(Math.abs(control.minimum) > Math.abs(control.maximum) ? control.minimum
                                                                                        : control.maximum)
    }

    readonly property real biasB: 1 - sliderMid / (maximum - minimum)
    function barPosition(v) { return Utils.bias(Utils.clamp((v - minimum) / (maximum - minimum), 0, 1), biasB) }
    function valueAt(t) { return Utils.clamp(minimum + Utils.bias(t, 1 - biasB) * (maximum - minimum), minimum, maximum) }
    function setValue(v) {
        v = Number(Utils.clamp(v, minimum, maximum).toFixed(decimals))
        if (!target || !propname || Math.abs(v - value) <= 0.0001) return
        var stored = v * scaleFactor
        if (undoEnable && popup.dragging) app.setUndoCommand(target, propname, stored)
        else if (undoEnable) app.setWithUndo(undoString, target, propname, stored)
        else app.setNoUndo(target, propname, stored)
        valueEdited()
    }

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        color: input.visible ? "#808080" : "#707070"
        BorderImage {
            anchors.fill: parent
            border { left: 8; top: 8; right: 8; bottom: 8 }
            source: "../Images/InnerShadow.png"
        }
        Text {
            anchors.centerIn: parent
            visible: !input.visible
            text: control.displayText(control.value)
            color: "black"
            font.pixelSize: 12
        }
        TextInput {
            id: input
            anchors.fill: parent
            visible: false
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            selectByMouse: true
            font.pixelSize: 12
            validator: DoubleValidator { decimals: control.decimals }
            onActiveFocusChanged: {
                var v = parseFloat(text)
                if (!isNaN(v)) control.setValue(v)
                if (!activeFocus) visible = false
            }
            Keys.onReturnPressed: function(event) { control.forceActiveFocus(); event.accepted = true }
            Keys.onEnterPressed: function(event) { control.forceActiveFocus(); event.accepted = true }
            Keys.onEscapePressed: function(event) {
                text = control.value.toFixed(control.decimals)
                control.forceActiveFocus()
                event.accepted = true
            }
        }
    }
    MouseArea {
        id: boxMouse
        anchors.fill: parent
        hoverEnabled: true
        onPressed: {
            if (!control.enabled) return
            input.visible = true
            input.text = control.value.toFixed(control.decimals)
            input.selectAll()
            input.forceActiveFocus()
        }
        onContainsMouseChanged: popup.updateHover()
    }

    Timer {
        id: hideTimer
        interval: 200
        onTriggered: popup.shown = false
    }

    Rectangle {
        id: popup
        property bool shown: false
        property bool dragging: false
        property real pressY: 0
        width: 28
        height: shown ? 144 : 114
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.top
        color: "#282828"
        opacity: shown ? 1 : 0
        visible: opacity > 0
        z: 10
        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        Behavior on height { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }

        function updateHover() {
            if (control.enabled && control.target && (boxMouse.containsMouse || sliderMouse.containsMouse)) {
                hideTimer.stop()
                shown = true
            } else if (!dragging) {
                hideTimer.restart()
            }
        }

        Rectangle {
            id: track
            x: 4
            y: 4
            width: 20
            height: parent.height - 4
            color: popup.dragging ? "#707070" : "#606060"
            clip: true
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: parent.height * control.barPosition(control.value)
                color: popup.dragging ? "#4060c0" : "#7090b4"
            }
            BorderImage {
                anchors.fill: parent
                border { left: 8; top: 8; right: 8; bottom: 8 }
                source: "../Images/InnerShadow.png"
            }
            MouseArea {
                id: sliderMouse
                anchors.fill: parent
                hoverEnabled: true
                onContainsMouseChanged: popup.updateHover()
                onPressed: function(mouse) {
                    popup.pressY = mouse.y
                    control.forceActiveFocus()
                }
                onPositionChanged: function(mouse) {
                    if (!pressed) return
                    if (!popup.dragging) {
                        popup.dragging = true
                        if (control.undoEnable) app.startCommand(control.undoString, control.target, control.propname)
                        control.dragStarted()
                    }
                    var offset = mouse.y - popup.pressY
                    if (mouse.modifiers & Qt.ControlModifier) offset *= 0.1
                    control.setValue(control.valueAt(1 - (popup.pressY + offset) / height))
                }
                onReleased: {
                    if (!popup.dragging) return
                    popup.dragging = false
                    if (control.undoEnable) app.endCommand()
                    control.dragEnded()
                    popup.updateHover()
                }
            }
        }
    }
}
