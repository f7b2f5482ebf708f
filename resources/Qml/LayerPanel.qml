import QtQuick
import Morvanta 1.0
import "Widgets"

// The layer panel: a button bar, the scrolling list of the current project's layers (top layer
// first), dragging rows into a new order and a scroll bar. Every change goes through the window.
FocusScope {
    id: panelRoot
    width: 250
    readonly property var proj: typeof project !== "undefined" ? project : null
    property int numLayers: proj ? proj.layerModel.count : 0
    property real idealHeight: (numLayers - 1) * 60 + 90 + 30
    property real maxHeight: 500
    property bool isVisible: app.isLayersPanelVisible && proj !== null
    height: Math.min(idealHeight, maxHeight)
    Behavior on height { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }

    opacity: isVisible ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
    onIsVisibleChanged: if (isVisible) forceActiveFocus()

    // The rows of the adjustment button's list: text and filter class; "---" separators count as
    // rows, so the list's index and the drop-down's agree.
    readonly property var adjustmentRows: [
        { name: qsTr("Quick Color"), className: "QuickColourFilter" },
        { name: qsTr("Vibrance"), className: "SaturationFilter" },
        { name: qsTr("Brightness/Contrast"), className: "BrightnessContrastFilter" },
        { name: qsTr("Hue/Saturation"), className: "SaturationLightnessFilter" },
        { name: qsTr("Curves"), className: "CurvesFilter" },
        { name: qsTr("Levels"), className: "LevelsFilter" },
        { name: qsTr("Colorize"), className: "ColouriseFilter" },
        { name: qsTr("Monochrome"), className: "MonochromeFilter" },
        { name: qsTr("Temperature"), className: "TemperatureFilter" },
        { name: qsTr("Color Balance"), className: "ColourBalanceFilter" },
        { name: qsTr("Replace Color"), className: "ReplaceColourFilter" },
        { name: qsTr("Split Tone"), className: "SplitToneFilter" },
        { name: qsTr("Cross Process"), className: "CrossProcessFilter" },
        { name: qsTr("Photo Filter"), className: "PhotoFilter" },
        { name: qsTr("Channel Mixer"), className: "ChannelMixFilter" },
        { name: qsTr("Invert"), className: "InvertFilter" },
        { name: qsTr("Threshold"), className: "ThresholdFilter" },
        { name: "---", className: "" },
        { name: qsTr("Vignette"), className: "VignetteFilter" },
        { name: qsTr("Film Grain"), className: "FilmGrainFilter" },
        { name: "---", className: "" },
        { name: qsTr("Color Fill"), className: "GenerateFill" },
        { name: qsTr("Gradient Fill"), className: "GenerateGradient" },
        { name: qsTr("Checker"), className: "GenerateChecker" },
        { name: qsTr("Grid"), className: "GenerateGrid" },
        { name: qsTr("Fractal Noise"), className: "GenerateFractalNoise" }
    ]

    // ---- Dragging rows ----
    property int draggedIdx: -1
    property int insertIdx: -1
    property real lastDragY: 0
    property real scrollSpeed: 0
    readonly property bool isDragging: draggedIdx >= 0

    // The row heights as laid out when no drag gap is open: the open row is 90, the others 58,
    // 2 apart.
    function rowTop(i) {
        var y = 0
        for (var k = 0; k < i; ++k) y += rowHeight(k) + 2
        return y
    }
    function rowHeight(i) {
        var item = repeater.itemAt(i)
        return item && item.isCurrent ? 90 : 58
    }
    // The insert index for a position in the scroll area's coordinates.
    function insertIndexAt(scrollY) {
        var y = scrollY - list.y
        if (y < 0) return 0
        var top = 0
        for (var i = 0; i < numLayers; ++i) {
            var h = rowHeight(i)
            if (y < top + h + 2) return y - top >= h / 2 ? i + 1 : i
            top += h + 2
        }
        return numLayers
    }
    function updateDrag(scrollY) {
        lastDragY = scrollY
        insertIdx = insertIndexAt(scrollY)
        var h = scrollArea.height
        if (scrollY < 70) scrollSpeed = 0.5 * 40 * (70 - Math.max(0, scrollY)) / 70
        else if (scrollY > h - 70) scrollSpeed = -0.5 * 40 * (Math.min(h, scrollY) - (h - 70)) / 70
        else scrollSpeed = 0
    }
    function startDrag(idx, scrollY) {
        if (numLayers < 2) return
        draggedIdx = idx
        ghost.layerObj = proj ? proj.layerModel.get(idx) : null
        updateDrag(scrollY)
        dragTimer.start()
    }
    function dragMove(scrollY) {
        if (isDragging) updateDrag(scrollY)
    }
    function endDrag() {
        var from = draggedIdx
        var to = insertIdx
        draggedIdx = -1
        insertIdx = -1
        scrollSpeed = 0
        dragTimer.stop()
        if (from >= 0 && to >= 0 && from !== to && from !== to - 1) app.onReorderLayer(from, to)
    }

    // ---- Scrolling ----
    // The list's height with every row at rest (no drag gap): the bound for scrolling.
    readonly property real restingHeight: numLayers > 0
        ? numLayers * 60 - 2 + (proj && proj.selectedLayer ? 32 : 0) : 0
    function scroll(d) {
        var minY = Math.min(0, scrollArea.height - restingHeight)
        list.targetY = Math.max(minY, Math.min(0, list.targetY + d))
    }
    onNumLayersChanged: scroll(0)
    onHeightChanged: scroll(0)

    Timer {
        id: dragTimer
        interval: 100
        repeat: true
        onTriggered: {
            if (!panelRoot.isDragging || panelRoot.scrollSpeed === 0) return
            panelRoot.scroll(panelRoot.scrollSpeed)
            panelRoot.insertIdx = panelRoot.insertIndexAt(panelRoot.lastDragY)
        }
    }

    Item {
        id: content
        width: parent.width
        height: parent.height
        y: panelRoot.isVisible ? 0 : 60
        Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }

        BorderImage {
            anchors.fill: parent
            anchors.margins: -14
            border { left: 18; top: 18; right: 18; bottom: 18 }
            source: "Images/DropShadow.png"
        }
        Rectangle {
            anchors.fill: parent
            color: "#404040"
            opacity: 0.7
        }
        // A click on the background leaves no current layer.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: app.onSelectLayer(-1, false)
        }

        Item {
            id: scrollArea
            objectName: "layerScrollArea"
            y: 30
            width: parent.width
            height: parent.height - 30
            clip: true

            Item {
                id: list
                objectName: "layerList"
                width: parent.width
                height: column.height
                property real targetY: 0
                y: targetY
                Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }

                Column {
                    id: column
                    width: parent.width
                    spacing: 2
                    Repeater {
                        id: repeater
                        model: panelRoot.proj ? panelRoot.proj.layerModel : null
                        delegate: LayerItem {
                            objectName: "layerRow"
                            layerIdx: index
                            layerObj: model.layer
                            scroll: scrollArea
                            panel: panelRoot
                            width: column.width
                            gapAbove: panelRoot.isDragging && panelRoot.insertIdx === index ? 5 : 0
                            gapBelow: panelRoot.isDragging && panelRoot.insertIdx === index + 1 ? 5 : 0
                        }
                    }
                }
                Rectangle {
                    y: column.height
                    width: parent.width
                    height: 1
                    color: "#202020"
                    visible: panelRoot.numLayers > 0
                }
            }

            LayerItem {
                id: ghost
                objectName: "dragGhost"
                isGhost: true
                width: parent.width
                z: 1000
                y: panelRoot.lastDragY - height / 2
                opacity: panelRoot.isDragging ? 0.5 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }

            // Scroll bar: shown while the list is taller than the area.
            Item {
                id: scrollBar
                anchors.right: parent.right
                width: 16
                height: parent.height
                property bool open: barHover.containsMouse || handleMouse.drag.active
                property real listHeight: panelRoot.restingHeight
                property real handleHeight: listHeight > 0 ? Math.min(height, height * (height / listHeight)) : height
                opacity: listHeight > scrollArea.height ? 0.75 : 0
                visible: opacity > 0
                Rectangle {
                    anchors.right: parent.right
                    width: scrollBar.open ? 16 : 4
                    height: parent.height
                    color: "#c0c0c0"
                    Behavior on width { NumberAnimation { duration: 200 } }
                }
                MouseArea {
                    id: barHover
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    hoverEnabled: true
                }
                Rectangle {
                    id: handle
                    anchors.right: parent.right
                    width: scrollBar.open ? 16 : 4
                    height: scrollBar.handleHeight
                    color: scrollBar.open ? "#3f5a98" : "#202020"
                    Behavior on color { ColorAnimation { duration: 500 } }
                    Behavior on width { NumberAnimation { duration: 200 } }
                    Binding on y {
                        when: !handleMouse.drag.active
                        value: scrollBar.listHeight > scrollBar.height
                               ? (-list.y / (scrollBar.listHeight - scrollBar.height)) * (scrollBar.height - scrollBar.handleHeight) : 0
                    }
                    MouseArea {
                        id: handleMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        drag.target: handle
                        drag.axis: Drag.YAxis
                        drag.minimumY: 0
                        drag.maximumY: scrollBar.height - scrollBar.handleHeight
                        onPositionChanged: {
                            if (!drag.active) return
                            var room = scrollBar.height - scrollBar.handleHeight
                            if (room <= 0) return
                            list.targetY = -(handle.y / room) * (scrollBar.listHeight - scrollBar.height)
                        }
                    }
                }
            }
        }

        // Button bar (a click between its buttons reaches the background).
        Rectangle {
            width: parent.width
            height: 30
            color: "#404040"
            opacity: 0.9
        }
        IconButton {
            id: newLayerButton
            objectName: "newLayerButton"
            x: 0
            unselectedImage: Qt.resolvedUrl("Images/Icons/NewLayer.png")
            selectedImage: Qt.resolvedUrl("Images/Icons/NewLayerSelected.png")
            tooltip: qsTr("Add New Layer")
            onClicked: app.onNewLayer()
        }
        MenuButton {
            id: adjustmentButton
            objectName: "adjustmentButton"
            x: newLayerButton.width + 4
            unselectedImage: Qt.resolvedUrl("Images/Icons/Fx.png")
            selectedImage: Qt.resolvedUrl("Images/Icons/FxSelected.png")
            tooltip: qsTr("New Adjustment Layer")
            model: panelRoot.adjustmentRows
            onMenuTriggered: function(idx) {
                var row = panelRoot.adjustmentRows[idx]
                if (row && row.className.length > 0) app.onAddAdjustmentLayer(row.className)
            }
            Image {
                x: parent.width + 1
                anchors.verticalCenter: parent.verticalCenter
                width: 9
                height: 6
                rotation: 90
                source: "Images/SmallArrow.png"
                opacity: adjustmentButton.containsMouse ? 1 : 0.5
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
        }
        IconButton {
            id: deleteLayerButton
            objectName: "deleteLayerButton"
            anchors.right: parent.right
            unselectedImage: Qt.resolvedUrl("Images/Icons/DeleteLayer.png")
            selectedImage: Qt.resolvedUrl("Images/Icons/DeleteLayerSelected.png")
            tooltip: qsTr("Delete Layer")
            onClicked: app.onDeleteLayer()
        }

        WheelArea {
            anchors.fill: parent
            onWheelMoved: function(x, y, delta) { panelRoot.scroll(delta) }
        }
    }

    // No project, or a filter being edited: the panel takes no input.
    Rectangle {
        objectName: "inputBlock"
        anchors.fill: content
        color: "white"
        opacity: 0.1
        visible: panelRoot.proj === null || app.isEditingAFilter
        z: 2000
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: function(wheel) { wheel.accepted = true }
        }
    }
}
