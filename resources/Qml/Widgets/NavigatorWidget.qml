import QtQuick
import Morvanta 1.0

// The overview panel: the navigator (view frame, pan by drag, zoom by wheel), the histogram or the
// information table, switched by three buttons that slide out on hover, with the zoom slider below.
Item {
    id: widget
    property alias canvas: navigator.canvas
    property alias project: navigator.project
    property string tooltip: state === "histVisible" ? qsTr("Image Histogram\nShows relative distribution of color values")
                           : state === "infoVisible" ? qsTr("Info\nShows position of cursor\nand the image color under the cursor")
                           : qsTr("Navigator\nUse the mouse wheel to zoom")
    width: Math.max(160, navigator.width)
    height: mainArea.height + zoomSlider.height - 4
    opacity: project && app.isNavVisible ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
    state: "navVisible"

    readonly property bool hovering: mainMouse.containsMouse || navMouse.containsMouse || info.containsMouse
                                     || navButton.containsMouse || histButton.containsMouse || infoButton.containsMouse

    Item {
        id: mainArea
        width: parent.width
        height: Math.max(100, navigator.height)

        BorderImage {
            anchors.fill: parent
            anchors.margins: -14
            border { left: 18; top: 18; right: 18; bottom: 18 }
            source: "../Images/DropShadowBig.png"
        }
        Rectangle {
            x: -1
            y: -1
            width: parent.width + 1
            height: parent.height + 1
            color: "#3E3E3E"
            border.color: "white"
            border.width: 1
        }
        MouseArea {
            id: mainMouse
            anchors.fill: parent
            hoverEnabled: true
        }

        Navigator {
            id: navigator
            objectName: "navigator"
            anchors.centerIn: parent
            opacity: 1
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
            MouseArea {
                id: navMouse
                anchors.fill: parent
                hoverEnabled: true
                enabled: navigator.opacity > 0
                acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
                onPressed: function(mouse) {
                    navigator.onMousePressed(mouse.x, mouse.y, mouse.button)
                    navigator.onMouseMoved(mouse.x, mouse.y, mouse.buttons)
                }
                onReleased: function(mouse) { navigator.onMouseReleased(mouse.x, mouse.y, mouse.button) }
                onPositionChanged: function(mouse) { navigator.onMouseMoved(mouse.x, mouse.y, mouse.buttons) }
                onDoubleClicked: function(mouse) {
                    if (!widget.canvas) return
                    if (mouse.modifiers & Qt.ControlModifier) widget.canvas.zoomActualPixels()
                    else widget.canvas.zoomFit()
                }
            }
        }

        HistogramItem {
            id: histogram
            objectName: "histogram"
            anchors.fill: parent
            histogram: widget.project ? widget.project.histogram : null
            opacity: 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        }

        InfoItem {
            id: info
            objectName: "info"
            anchors.fill: parent
            property real fade: 0
            Behavior on fade { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
            opacity: fade * widget.opacity
            infoWidget: app.infoWidget !== undefined ? app.infoWidget : null
            onOpacityChanged: updateWidget()
            Component.onCompleted: updateWidget()
        }

        Rectangle {
            id: switcher
            width: 30
            height: 98
            color: "#202020"
            opacity: 0.8
            x: widget.hovering ? parent.width : parent.width - width
            y: 0
            z: -1
            Behavior on x { NumberAnimation { duration: 160 } }
            Column {
                anchors.centerIn: parent
                spacing: 2
                IconButton {
                    id: navButton
                    objectName: "navButton"
                    unselectedImage: "../Images/Icons/Nav.png"
                    selectedImage: "../Images/Icons/NavSelected.png"
                    isChecked: widget.state === "navVisible"
                    onClicked: widget.state = "navVisible"
                }
                IconButton {
                    id: histButton
                    objectName: "histButton"
                    unselectedImage: "../Images/Icons/Histogram.png"
                    selectedImage: "../Images/Icons/HistogramSelected.png"
                    isChecked: widget.state === "histVisible"
                    onClicked: widget.state = "histVisible"
                }
                IconButton {
                    id: infoButton
                    objectName: "infoButton"
                    unselectedImage: "../Images/Icons/Info.png"
                    selectedImage: "../Images/Icons/InfoSelected.png"
                    isChecked: widget.state === "infoVisible"
                    onClicked: widget.state = "infoVisible"
                }
            }
        }
    }

    ZoomSlider {
        id: zoomSlider
        objectName: "zoomSlider"
        anchors.top: mainArea.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        height: 24
        target: widget.canvas
        propname: "zoom"
        minimum: 1
        maximum: 3200
        sliderMid: 100
        scaleFactor: 0.01
        suffix: "%"
    }

    states: [
        State {
            name: "navVisible"
            PropertyChanges { target: navigator; opacity: 1 }
            PropertyChanges { target: histogram; opacity: 0 }
            PropertyChanges { target: info; fade: 0 }
        },
        State {
            name: "histVisible"
            PropertyChanges { target: navigator; opacity: 0 }
            PropertyChanges { target: histogram; opacity: 1 }
            PropertyChanges { target: info; fade: 0 }
        },
        State {
            name: "infoVisible"
            PropertyChanges { target: navigator; opacity: 0 }
            PropertyChanges { target: histogram; opacity: 0 }
            PropertyChanges { target: info; fade: 1 }
        }
    ]
}
