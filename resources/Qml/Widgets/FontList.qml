import QtQuick

// A pop-up list of the installed font families, each shown in its own face. Moving the current row
// (pointer or arrow keys) sets the tool's family at once; a click, Enter or Return confirms and
// closes; Escape closes. While it is shown the tool being edited gets no keys.
Item {
    id: fontList
    width: 200
    height: 400
    property var tool: null
    property bool isVisible: false
    property var families: []
    opacity: isVisible ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }

    function show() {
        // Loaded and placed while hidden, so that neither changes the tool's family.
        if (families.length === 0) families = app.fontFamilies()
        follow()
        isVisible = true
        if (tool) tool.blockKeyboardInput(true)
        list.forceActiveFocus()
    }
    function hide() {
        if (!isVisible) return
        isVisible = false
        if (tool) tool.blockKeyboardInput(false)
        app.focusView()
    }
    function toggleVisible() { if (isVisible) hide(); else show() }
    function follow() {
        if (!tool) return
        var i = app.fontFamilyIndex(tool.fontFamily)
        if (i >= 0 && i !== list.currentIndex) {
            list.currentIndex = i
            list.positionViewAtIndex(i, ListView.Center)
        }
    }

    Connections {
        target: fontList.tool
        function onFontFamilyChanged() { if (fontList.isVisible) fontList.follow() }
    }

    BorderImage {
        anchors.fill: parent
        anchors.margins: -10
        border { left: 16; top: 16; right: 16; bottom: 16 }
        source: "../Images/DropShadow.png"
    }
    Rectangle {
        anchors.fill: parent
        color: "#505050"
        opacity: 0.85
    }
    Item {
        anchors.fill: parent
        clip: true
        ListView {
            id: list
            width: parent.width
            height: parent.height
            y: fontList.isVisible ? 0 : 60
            Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
            model: fontList.families
            currentIndex: -1
            highlightMoveDuration: 0
            highlight: Rectangle { color: "#7090b4" }
            boundsBehavior: Flickable.StopAtBounds
            onCurrentIndexChanged: {
                if (fontList.isVisible && fontList.tool && currentIndex >= 0
                        && currentIndex < fontList.families.length)
                    fontList.tool.fontFamily = fontList.families[currentIndex]
            }
            Keys.onReturnPressed: function(event) { fontList.hide(); event.accepted = true }
            Keys.onEnterPressed: function(event) { fontList.hide(); event.accepted = true }
            Keys.onEscapePressed: function(event) { fontList.hide(); event.accepted = true }
            delegate: Item {
                width: list.width
                height: 24
                Rectangle {
                    anchors.fill: parent
                    color: "#f0f0f0"
                    opacity: rowMouse.containsMouse ? 0.3 : 0
                    Behavior on opacity { NumberAnimation { duration: 80 } }
                }
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 6
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData
                    font.family: modelData
                    font.pixelSize: 12
                    color: "#f0f0f0"
                    elide: Text.ElideRight
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: function(mouse) {
                        list.currentIndex = index
                        if (mouse.modifiers === Qt.NoModifier) fontList.hide()
                    }
                }
            }
        }
    }
}
