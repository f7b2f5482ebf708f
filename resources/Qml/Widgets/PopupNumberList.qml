import QtQuick
import "../Utils.js" as Utils

Item {
    id: control
    width: 30
    height: 30
    property var numbers: []
    property real minimum: 0
    property real maximum: 500
    property int decimals: 0
    property var target: null
    property string propname: ""
    property real value: target && propname ? Number(target[propname]) : 0
    property string suffix: ""
    property string tooltip: ""
    property bool isEditing: false
    property bool popupVisible: list.isVisible

    function numberCount() { return numbers.count !== undefined ? numbers.count : numbers.length }
    function numberAt(i) {
        var e = numbers.get !== undefined ? numbers.get(i) : numbers[i]
        return e && e.number !== undefined ? e.number : e
    }
    function setValue(v) {
        v = Utils.clamp(v, minimum, maximum)
        if (target && propname) app.setNoUndo(target, propname, v)
    }

    Rectangle {
        anchors.fill: parent
        color: control.isEditing ? "#808080" : "#707070"
        BorderImage {
            anchors.fill: parent
            border { left: 8; top: 8; right: 8; bottom: 8 }
            source: "../Images/InnerShadow.png"
        }
        Text {
            anchors.left: parent.left
            anchors.right: arrow.left
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignHCenter
            visible: !control.isEditing
            text: control.value.toFixed(Utils.minNecessaryDecimals(control.value)) + control.suffix
            color: "black"
            font.pixelSize: 12
        }
        TextInput {
            id: input
            anchors.fill: parent
            anchors.rightMargin: 16
            visible: control.isEditing
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            selectByMouse: true
            font.pixelSize: 12
            validator: DoubleValidator { decimals: control.decimals }
            onActiveFocusChanged: {
                var v = parseFloat(text)
                if (!isNaN(v)) control.setValue(v)
                if (!activeFocus) control.isEditing = false
            }
            Keys.onReturnPressed: function(event) { control.forceActiveFocus(); event.accepted = true }
            Keys.onEnterPressed: function(event) { control.forceActiveFocus(); event.accepted = true }
            Keys.onEscapePressed: function(event) {
                text = control.value
                control.forceActiveFocus()
                event.accepted = true
            }
        }
        MouseArea {
            anchors.fill: parent
            anchors.rightMargin: 16
            onPressed: {
                control.isEditing = true
                input.text = control.value.toFixed(Utils.minNecessaryDecimals(control.value))
                input.selectAll()
                input.forceActiveFocus()
            }
        }
        Image {
            id: arrow
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            source: "../Images/SmallArrow.png"
            opacity: arrowMouse.containsMouse ? 1 : 0.5
            MouseArea {
                id: arrowMouse
                anchors.fill: parent
                anchors.margins: -4
                hoverEnabled: true
                onClicked: list.toggleVisible()
            }
        }
    }

    PopupPanel {
        id: list
        width: 40
        height: control.numberCount() * 20 + 8
        anchors.bottom: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        z: 10
        content: Component {
            Column {
                y: 4
                Repeater {
                    model: control.numberCount()
                    Rectangle {
                        width: 40
                        height: 20
                        color: rowMouse.containsMouse ? "#606060" : "transparent"
                        Text {
                            anchors.right: parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            text: control.numberAt(index)
                            color: "#f0f0f0"
                            font.pixelSize: 12
                        }
                        MouseArea {
                            id: rowMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: {
                                control.setValue(control.numberAt(index))
                                list.toggleVisible()
                            }
                        }
                    }
                }
            }
        }
    }
}
