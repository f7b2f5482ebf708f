import QtQuick

Item {
    id: check
    height: 24
    width: 22 + 6 + labelText.width
    property var target: null
    property string propname: ""
    property bool undoEnable: false
    property string undoName: ""
    property bool isChecked: target && propname ? !!target[propname] : false
    property string label: ""
    property string tooltip: ""
    signal valueToggled()

    Item {
        id: box
        width: 22
        height: 22
        anchors.verticalCenter: parent.verticalCenter
        Image { source: "../Images/TickBoxBG.png" }
        Image { source: "../Images/TickBoxUntick.png"; opacity: mouse.containsMouse ? 0.8 : 0.4 }
        Image {
            id: tick
            source: "../Images/TickBoxTick.png"
            opacity: check.isChecked ? 1 : 0
            scale: check.isChecked ? 1 : 0.7
            Behavior on opacity {
                SequentialAnimation {
                    PauseAnimation { duration: check.isChecked ? 0 : 30 }
                    NumberAnimation { duration: check.isChecked ? 60 : 120 }
                }
            }
            Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutBack; easing.overshoot: 6 } }
        }
    }
    Text {
        id: labelText
        anchors.left: box.right
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: check.label
        color: "#f0f0f0"
        font.pixelSize: 12
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            if (check.target && check.propname) {
                var v = !check.isChecked
                if (check.undoEnable) app.setWithUndo(check.undoName, check.target, check.propname, v)
                else app.setNoUndo(check.target, check.propname, v)
            }
            check.valueToggled()
        }
    }
}
