import QtQuick

Item {
    id: switcher
    property int currentPage: 0
    property int numPages: 0
    property var pageNames: null
    property int hoveredPage: -1
    readonly property bool hasNames: pageNames !== null && pageNames !== undefined
    width: numPages * 18
    height: hasNames ? 36 : 16
    visible: numPages > 1

    function pageName(i) {
        if (!hasNames || i < 0) return ""
        var e = pageNames.get !== undefined ? pageNames.get(i) : pageNames[i]
        return e && e.name !== undefined ? e.name : ""
    }

    Text {
        visible: switcher.hasNames
        anchors.horizontalCenter: parent.horizontalCenter
        text: switcher.pageName(switcher.hoveredPage >= 0 ? switcher.hoveredPage : switcher.currentPage)
        color: "white"
        font.pixelSize: 12
    }
    Row {
        anchors.bottom: parent.bottom
        spacing: 2
        Repeater {
            model: switcher.numPages
            Item {
                width: 16
                height: 16
                Image {
                    source: "../Images/PageDot.png"
                    opacity: index === switcher.currentPage ? 0 : (dotMouse.containsMouse ? 1 : 0.8)
                    Behavior on opacity { NumberAnimation { duration: 250 } }
                }
                Image {
                    source: "../Images/PageDotSelected.png"
                    opacity: index === switcher.currentPage ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 250 } }
                }
                MouseArea {
                    id: dotMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: switcher.hoveredPage = index
                    onExited: if (switcher.hoveredPage === index) switcher.hoveredPage = -1
                    onClicked: switcher.currentPage = index
                }
            }
        }
    }
}
