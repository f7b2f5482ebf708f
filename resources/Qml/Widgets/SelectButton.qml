import QtQuick

Rectangle {
    id: select
    height: 22
    width: segments.width + 2
    radius: 11
    color: "#202020"
    property int selected: 0
    property var model: []
    property string tooltip: ""

    Row {
        id: segments
        x: 1
        y: 1
        spacing: 1
        Repeater {
            model: select.model
            Rectangle {
                id: segment
                property var entry: modelData !== undefined ? modelData : model
                width: segText.width + 24
                height: select.height - 2
                radius: index === 0 || index === select.model.length - 1 ? 10 : 0
                color: index === select.selected ? (entry.highlightColour ? entry.highlightColour : "#607080")
                                                 : (segMouse.containsMouse ? "#606060" : "#505050")
                Behavior on color { ColorAnimation { duration: 150 } }
                Text {
                    id: segText
                    anchors.centerIn: parent
                    text: segment.entry.label !== undefined ? segment.entry.label : ""
                    color: "#f0f0f0"
                    font.pixelSize: 12
                }
                MouseArea {
                    id: segMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: select.selected = index
                }
            }
        }
    }
}
