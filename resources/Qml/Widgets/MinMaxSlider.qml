import QtQuick

// Black, white and optional mid handles over a grey ramp, writing min, max and mid properties.
Item {
    id: slider
    width: 256
    height: 22
    property real minimum: 0
    property real maximum: 100
    property var target: null
    property string minPropname: ""
    property string maxPropname: ""
    property string midPropname: ""
    property real minValue: target && minPropname ? Number(target[minPropname]) : minimum
    property real maxValue: target && maxPropname ? Number(target[maxPropname]) : maximum
    property real midValue: target && midPropname ? Number(target[midPropname]) : 0

    function xOf(v, w) {
        var x = (v - minimum) / (maximum - minimum) * (width - 1) - w / 2
        return Math.max(-w / 2, Math.min(width - 1 - w / 2, x))
    }
    function valueOf(x, w) { return minimum + (x + w / 2) / (width - 1) * (maximum - minimum) }
    function placeHandles() {
        minHandle.x = xOf(minValue, minHandle.width)
        maxHandle.x = xOf(maxValue, maxHandle.width)
        placeMid()
    }
    function placeMid() {
        if (!midPropname) return
        midHandle.x = xOf(minValue + (midValue + 1) / 2 * (maxValue - minValue), midHandle.width)
    }
    onTargetChanged: placeHandles()
    Component.onCompleted: placeHandles()

    Image {
        y: 2
        width: parent.width
        height: 8
        source: "../Images/BWGradHorz.png"
    }

    ColourArrow {
        id: minHandle
        y: 6
        color: "#101010"
        z: minValue > (minimum + maximum) / 2 ? 2 : 1
        MouseArea {
            anchors.fill: parent
            drag.target: parent
            drag.axis: Drag.XAxis
            drag.minimumX: -parent.width / 2
            drag.maximumX: slider.maxValue - parent.width / 2 - 1
            onPositionChanged: {
                if (!drag.active || !slider.target) return
                slider.target[slider.minPropname] = Math.round(slider.valueOf(parent.x, parent.width))
                slider.placeMid()
            }
        }
    }
    ColourArrow {
        id: maxHandle
        y: 6
        color: "#ffffff"
        z: maxValue < (minimum + maximum) / 2 ? 2 : 1
        MouseArea {
            anchors.fill: parent
            drag.target: parent
            drag.axis: Drag.XAxis
            drag.minimumX: slider.minValue - parent.width / 2 + 1
            drag.maximumX: 255 - parent.width / 2
            onPositionChanged: {
                if (!drag.active || !slider.target) return
                slider.target[slider.maxPropname] = Math.round(slider.valueOf(parent.x, parent.width))
                slider.placeMid()
            }
        }
    }
    ColourArrow {
        id: midHandle
        y: 6
        visible: slider.midPropname.length > 0
        color: "#808080"
        z: 3
        MouseArea {
            anchors.fill: parent
            drag.target: parent
            drag.axis: Drag.XAxis
            drag.minimumX: slider.minValue - parent.width / 2 + 1
            drag.maximumX: slider.maxValue - parent.width / 2 - 1
            onPositionChanged: {
                if (!drag.active || !slider.target || slider.maxValue === slider.minValue) return
                var v = slider.valueOf(parent.x, parent.width)
                slider.target[slider.midPropname] = 2 * (v - slider.minValue) / (slider.maxValue - slider.minValue) - 1
            }
        }
    }
}
