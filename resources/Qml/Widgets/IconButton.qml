import QtQuick

Item {
    id: button
    width: 30
    height: 30
    property bool isChecked: false
    property url unselectedImage: "../Images/Icons/BucketFill.png"
    property url selectedImage: "../Images/Icons/BucketFillSelected.png"
    property color bgCol: "#606060"
    property color hoverBgCol: "#adc4db"
    property bool bgVisible: true
    property bool scaleOnSelected: false
    property string tooltip: ""
    property alias containsMouse: mouse.containsMouse
    signal clicked(var mouse)
    signal mouseUp(var mouse)

    Rectangle {
        anchors.fill: parent
        visible: button.bgVisible
        radius: 3
        color: button.isChecked || mouse.containsMouse ? button.hoverBgCol : button.bgCol
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    Item {
        id: icon
        anchors.fill: parent
        scale: button.scaleOnSelected ? (button.isChecked ? 1.4 : 0.9) : 1
        Behavior on scale {
            NumberAnimation {
                duration: button.isChecked ? 250 : 150
                easing.type: button.isChecked ? Easing.OutBack : Easing.OutQuad
                easing.overshoot: 6
            }
        }
        Image {
            anchors.centerIn: parent
            source: button.unselectedImage
            smooth: true
            opacity: button.isChecked ? 0 : (mouse.containsMouse ? 0.4 : 1)
        }
        Image {
            anchors.centerIn: parent
            source: button.selectedImage
            smooth: true
            opacity: button.isChecked ? 1 : (mouse.containsMouse ? 0.6 : 0)
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onPressed: function(m) { button.clicked(m) }
        onClicked: function(m) { button.mouseUp(m) }
    }
}
