import QtQuick
import Morvanta 1.0

// The colour picker with a hexadecimal field, a swatch, an optional eyedropper and RGB or HSV
// sliders. Every change of the picker's colour is reported as colourChanged(colour); the field and
// sliders follow the picker without feeding their own changes back.
Item {
    id: controls
    width: 230
    height: 360
    signal colourChanged(color colour)
    property bool showColourDropper: true
    property bool updating: false

    function setColour(col) { picker.setColour(col) }
    function hexByte(f) {
        var n = Math.max(0, Math.min(255, Math.floor(f * 255)))
        return (n < 16 ? "0" : "") + n.toString(16)
    }
    function refresh() {
        updating = true
        if (!hexInput.activeFocus) hexInput.text = hexByte(picker.red) + hexByte(picker.green) + hexByte(picker.blue)
        channels.r = Math.round(picker.red * 255)
        channels.g = Math.round(picker.green * 255)
        channels.b = Math.round(picker.blue * 255)
        channels.h = Math.round(picker.hue * 360)
        channels.s = Math.round(picker.saturation * 100)
        channels.v = Math.round(picker.value * 100)
        updating = false
    }
    // Six hexadecimal digits (padded with "0") as the picker colour.
    function setHex(text) {
        var t = String(text).replace(/[^0-9a-fA-F]/g, "").substr(0, 6)
        while (t.length < 6) t += "0"
        setColour(Qt.rgba(parseInt(t.substr(0, 2), 16) / 255, parseInt(t.substr(2, 2), 16) / 255,
                           parseInt(t.substr(4, 2), 16) / 255, 1))
    }
    function setRgb(r, g, b) {
        setColour(Qt.rgba(Math.max(0, Math.min(1, r)), Math.max(0, Math.min(1, g)), Math.max(0, Math.min(1, b)), 1))
    }
    // Hue, saturation and value (0..1 each) through hue-saturation-lightness; black and white have
    // no saturation to carry over.
    function setHsv(h, s, v) {
        var l = (2 - s) * v
        var d = l <= 1 ? l : 2 - l
        var s2 = d > 0 ? s * v / d : 0
        setColour(Qt.hsla(Math.max(0, Math.min(1, h)), Math.max(0, Math.min(1, s2)), Math.max(0, Math.min(1, l / 2)), 1))
    }

    QtObject {
        id: channels
        property real r: 0
        property real g: 0
        property real b: 0
        property real h: 0
        property real s: 0
        property real v: 0
    }

    Row {
        id: topRow
        anchors.horizontalCenter: parent.horizontalCenter
        height: 32
        spacing: 8
        Rectangle {
            width: 70
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            color: "#f0f0f0"
            border.color: "#303030"
            Text {
                id: hash
                x: 4
                anchors.verticalCenter: parent.verticalCenter
                text: "#"
                font.pixelSize: 12
            }
            TextInput {
                id: hexInput
                objectName: "hexInput"
                anchors.left: hash.right
                anchors.leftMargin: 2
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 12
                maximumLength: 6
                text: "5c89f4"
                validator: RegularExpressionValidator { regularExpression: /[0-9a-fA-F]{0,6}/ }
                onTextChanged: if (activeFocus && !controls.updating) controls.setHex(text)
            }
        }
        Rectangle {
            width: 100
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            color: picker.colour
            border.color: "#202020"
        }
        IconButton {
            visible: controls.showColourDropper
            width: 32
            height: 32
            unselectedImage: "../Images/Icons/ColourDropper.png"
            selectedImage: "../Images/Icons/ColourDropperSelected.png"
            onMouseUp: {
                app.enableColourDropping()
                app.colourPicked.connect(controls.setColour)
            }
        }
    }

    ColourPicker {
        id: picker
        objectName: "colourPicker"
        width: 180
        height: 180
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: topRow.bottom
        anchors.topMargin: 12
        clip: true
        onColourChanged: {
            controls.refresh()
            controls.colourChanged(picker.colour)
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
            onPressed: function(mouse) {
                picker.onMousePressed(mouse.x, mouse.y, mouse.button)
                picker.onMouseMoved(mouse.x, mouse.y, mouse.buttons)
            }
            onPositionChanged: function(mouse) { picker.onMouseMoved(mouse.x, mouse.y, mouse.buttons) }
            onReleased: function(mouse) { picker.onMouseReleased(mouse.x, mouse.y, mouse.button) }
        }
    }

    SelectButton {
        id: mode
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: picker.bottom
        anchors.topMargin: 6
        model: [ { label: "RGB" }, { label: "HSV" } ]
    }

    Column {
        id: rgbColumn
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: mode.bottom
        anchors.topMargin: 8
        spacing: 4
        opacity: mode.selected === 0 ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 120 } }
        SliderUpDown {
            objectName: "sliderR"
            width: 150; label: "R"; minimum: 0; maximum: 255; decimals: 0
            target: channels; propname: "r"
            onValueEdited: if (!controls.updating) controls.setRgb(channels.r / 255, picker.green, picker.blue)
        }
        SliderUpDown {
            objectName: "sliderG"
            width: 150; label: "G"; minimum: 0; maximum: 255; decimals: 0
            target: channels; propname: "g"
            onValueEdited: if (!controls.updating) controls.setRgb(picker.red, channels.g / 255, picker.blue)
        }
        SliderUpDown {
            objectName: "sliderB"
            width: 150; label: "B"; minimum: 0; maximum: 255; decimals: 0
            target: channels; propname: "b"
            onValueEdited: if (!controls.updating) controls.setRgb(picker.red, picker.green, channels.b / 255)
        }
    }
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: mode.bottom
        anchors.topMargin: 8
        spacing: 4
        opacity: mode.selected === 1 ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 120 } }
        SliderUpDown {
            objectName: "sliderH"
            width: 150; label: "H"; minimum: 0; maximum: 360; decimals: 0; suffix: "\u00b0"
            target: channels; propname: "h"
            onValueEdited: if (!controls.updating) controls.setHsv(channels.h / 360, picker.saturation, picker.value)
        }
        SliderUpDown {
            objectName: "sliderS"
            width: 150; label: "S"; minimum: 0; maximum: 100; decimals: 0; suffix: "%"
            target: channels; propname: "s"
            onValueEdited: if (!controls.updating) controls.setHsv(picker.hue, channels.s / 100, picker.value)
        }
        SliderUpDown {
            objectName: "sliderV"
            width: 150; label: "V"; minimum: 0; maximum: 100; decimals: 0; suffix: "%"
            target: channels; propname: "v"
            onValueEdited: if (!controls.updating) controls.setHsv(picker.hue, picker.saturation, channels.v / 100)
        }
    }

    Component.onCompleted: refresh()
}
