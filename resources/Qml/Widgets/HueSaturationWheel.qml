import QtQuick
import Morvanta 1.0

// A hue wheel writing its hue to target[propHue]; the hue in degrees shows while it is dragged.
HueSaturationPicker {
    id: wheel
    width: 160
    height: 160
    property var target: null
    property string propHue: "hue"

    onTargetChanged: if (target && propHue) hue = Number(target[propHue])
    onHueChanged: if (target && propHue && Number(target[propHue]) !== hue) app.setNoUndo(target, propHue, hue)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
        onPressed: function(mouse) { wheel.onMousePressed(mouse.x, mouse.y, mouse.button) }
        onPositionChanged: function(mouse) { wheel.onMouseMoved(mouse.x, mouse.y, mouse.buttons) }
        onReleased: function(mouse) { wheel.onMouseReleased(mouse.x, mouse.y, mouse.button) }
    }
    Text {
        anchors.centerIn: parent
        text: qsTr("Hue: ") + Math.round(wheel.hue * 360) + "\u00b0"
        font.pixelSize: 12
        opacity: wheel.isEditing ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 500 } }
    }
}
