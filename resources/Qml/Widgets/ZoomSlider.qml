import QtQuick
import "../Utils.js" as Utils

// A slider with a typed field for target[propname] shown divided by scaleFactor (the canvas zoom in
// percent): a bias curve puts sliderMid at the middle of the bar; typed values are clamped to the
// range and written without history; text that is not a number is ignored.
Item {
    id: slider
    width: 200
    height: 22
    property real minimum: 0
    property real maximum: 1
    property real sliderMin: minimum
    property real sliderMax: maximum
    property real sliderMid: (maximum - minimum) / 2
    property int decimals: maximum - minimum <= 2 ? 2 : 0
    property real scaleFactor: 1.0
    property var target: null
    property string propname: ""
    property string suffix: ""
    property string tooltip: ""
    property bool pressed: barMouse.pressed
    signal valueEdited()

    readonly property real value: target && propname ? target[propname] / scaleFactor : 0
    readonly property real biasValue: 1 - sliderMid / (sliderMax - sliderMin)

    function round(v) { var f = Math.pow(10, decimals); return Math.round(v * f) / f }
    function setValue(v) {
        v = Number(v)
        if (!isFinite(v)) return
        v = round(Utils.clamp(v, minimum, maximum))
        if (Math.abs(v - value) > 0.0001 && target && propname)
            app.setNoUndo(target, propname, v * scaleFactor)
        valueEdited()
    }
    function fillFraction() {
        var t = Utils.clamp((value - sliderMin) / (sliderMax - sliderMin), 0, 1)
        return Utils.bias(t, biasValue)
    }
    function valueAtFraction(t) {
        t = Utils.clamp(t, 0, 1)
        return Utils.clamp(sliderMin + Utils.bias(t, 1 - biasValue) * (sliderMax - sliderMin), sliderMin, sliderMax)
    }
    function commitText(text) {
        var v = parseFloat(text)
        if (!isNaN(v)) setValue(v)
    }

    Rectangle {
        anchors.fill: parent
        color: "#404040"
        opacity: 0.9
    }
    Image {
        id: small
        x: 2
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        source: "../Images/Icons/ZoomSmall.png"
    }
    Image {
        id: large
        anchors.right: field.left
        anchors.rightMargin: 2
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        source: "../Images/Icons/ZoomLarge.png"
    }
    Item {
        id: bar
        anchors.left: small.right
        anchors.leftMargin: 4
        anchors.right: large.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        height: 8
        Rectangle {
            anchors.fill: parent
            color: barMouse.pressed ? "#707070" : "#606060"
        }
        Rectangle {
            width: parent.width * slider.fillFraction()
            height: parent.height
            color: barMouse.pressed ? "#4060c0" : "#7090b4"
        }
        BorderImage {
            anchors.fill: parent
            border { left: 3; top: 3; right: 3; bottom: 3 }
            source: "../Images/InnerShadow.png"
        }
        MouseArea {
            id: barMouse
            anchors.fill: parent
            anchors.topMargin: -6
            anchors.bottomMargin: -6
            property real startX: 0
            property real startT: 0
            onPressed: function(mouse) {
                startX = mouse.x
                startT = mouse.x / bar.width
                if (slider.target && slider.target.smoothZoom !== undefined) slider.target.smoothZoom = false
                slider.setValue(slider.valueAtFraction(startT))
            }
            onPositionChanged: function(mouse) {
                var dx = mouse.x - startX
                if (mouse.modifiers & Qt.ControlModifier) dx = dx / 10
                slider.setValue(slider.valueAtFraction(startT + dx / bar.width))
            }
            onReleased: if (slider.target && slider.target.smoothZoom !== undefined) slider.target.smoothZoom = true
        }
    }
    Item {
        id: field
        anchors.right: parent.right
        anchors.rightMargin: 2
        width: 40
        height: parent.height
        Text {
            anchors.fill: parent
            visible: !editor.visible
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            text: slider.value.toFixed(slider.decimals) + slider.suffix
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        MouseArea {
            anchors.fill: parent
            onClicked: {
                editor.text = slider.value.toFixed(slider.decimals)
                editor.visible = true
                editor.forceActiveFocus()
                editor.selectAll()
            }
        }
        TextInput {
            id: editor
            objectName: "zoomField"
            anchors.fill: parent
            visible: false
            horizontalAlignment: TextInput.AlignRight
            verticalAlignment: TextInput.AlignVCenter
            color: "#ffffff"
            font.pixelSize: 12
            validator: DoubleValidator { decimals: slider.decimals; notation: DoubleValidator.StandardNotation }
            onAccepted: { slider.commitText(text); focus = false }
            Keys.onEscapePressed: { text = slider.value.toFixed(slider.decimals); focus = false }
            onActiveFocusChanged: if (!activeFocus) { slider.commitText(text); hideTimer.start() }
        }
        Timer {
            id: hideTimer
            interval: 50
            onTriggered: editor.visible = false
        }
    }
}
