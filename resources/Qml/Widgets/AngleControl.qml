import QtQuick

// A dial for an angle, its value to the right ("Label: 45°", or the value alone without a label).
// The item is as wide as dial and text together, so neighbours never run into the text.
Item {
    id: control
    width: 60 + valueText.implicitWidth
    height: 50
    property var target: null
    property string propname: ""
    property string tooltip: ""
    property string label: ""
    property bool isRadians: false
    property real angle: target && propname ? (isRadians ? Number(target[propname]) * 180 / Math.PI : Number(target[propname])) : 0

    Image { source: "../Images/AngleControlBG.png" }
    Image {
        source: "../Images/AngleControlPointer.png"
        rotation: control.angle
    }
    Text {
        id: valueText
        objectName: "angleText"
        x: 60
        anchors.verticalCenter: parent.verticalCenter
        text: (control.label.length ? control.label + ": " : "") + control.angle.toFixed(0) + "°"
        color: "#f0f0f0"
        font.pixelSize: 12
    }
    MouseArea {
        width: 50
        height: 50
        function setFrom(mouse) {
            var a = Math.atan2(mouse.y - height / 2, mouse.x - width / 2) * 180 / Math.PI
            if (a < 0) a += 360
            if (control.target && control.propname)
                app.setNoUndo(control.target, control.propname, control.isRadians ? a * Math.PI / 180 : a)
        }
        onPressed: function(mouse) { setFrom(mouse) }
        onPositionChanged: function(mouse) { setFrom(mouse) }
    }
}
