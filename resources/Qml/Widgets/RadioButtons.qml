import QtQuick

Column {
    id: radios
    property var model: []
    property int currentItem: 0
    property string tooltip: ""

    Repeater {
        model: radios.model
        Item {
            id: row
            width: 30 + rowText.width
            height: 24
            property bool selected: index === radios.currentItem
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "../Images/RadioUnselected.png"
                opacity: rowMouse.containsMouse ? 0.8 : 0.4
            }
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "../Images/RadioSelected.png"
                opacity: row.selected ? 1 : 0
                scale: row.selected ? 1 : 0.7
                Behavior on opacity { NumberAnimation { duration: row.selected ? 60 : 120 } }
                Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutBack; easing.overshoot: 6 } }
            }
            Text {
                id: rowText
                x: 30
                anchors.verticalCenter: parent.verticalCenter
                text: modelData && modelData.label !== undefined ? modelData.label : (model.label !== undefined ? model.label : "")
                color: "#f0f0f0"
                font.pixelSize: 12
            }
            MouseArea {
                id: rowMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: radios.currentItem = index
            }
        }
    }
}
