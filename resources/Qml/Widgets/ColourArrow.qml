import QtQuick

Item {
    width: 16
    height: 16
    property color color: "#808080"
    property bool selected: false

    Rectangle {
        x: parent.selected ? 1 : 3
        y: 8
        width: parent.selected ? 12 : 8
        height: parent.selected ? 8 : 5
        color: parent.color
        border.color: "black"
        border.width: 1
    }
    Image { source: "../Images/ArrowButton.png" }
}
