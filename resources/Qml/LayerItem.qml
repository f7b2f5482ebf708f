import QtQuick
import Morvanta 1.0
import "Widgets"

// One row of the layer panel: visibility, layer and mask thumbnails, name, and (while the row is
// open) blend mode and opacity. Clicks, drags and the context menu are handled by one mouse area
// over the row; the panel runs the drag.
Item {
    id: row
    width: 250
    property int layerIdx: -1
    // The layer shown (`layer` itself is the item's layer-effect group).
    property var layerObj: null
    // The panel's scroll area (drag positions are in its coordinates) and the panel itself.
    property Item scroll: null
    property Item panel: null
    // The drag ghost shows a layer without reacting to the pointer.
    property bool isGhost: false
    property bool isSelected: false
    property real openAmount: 0
    property real baseHeight: 58
    // The gap opened around the insert index while a row is dragged.
    property real gapAbove: 0
    property real gapBelow: 0
    property bool m_isDragging: false
    property bool m_isReadyToDrag: false
    property bool m_movedWithoutDrag: false
    // Set by a release that ended a drag: the click that follows it selects nothing.
    property bool m_suppressClick: false
    property real m_dragStartY: 0

    readonly property var proj: typeof project !== "undefined" ? project : null
    readonly property bool isCurrent: !isGhost && layerObj !== null && proj !== null && proj.selectedLayer === layerObj
    readonly property string layerName: layerObj ? layerObj.name : ""
    readonly property bool hasMask: layerObj ? layerObj.hasMask : false

    height: baseHeight + gapAbove + gapBelow
    clip: openAmount > 0 && openAmount < 1
    Behavior on gapAbove { NumberAnimation { duration: 120 } }
    Behavior on gapBelow { NumberAnimation { duration: 120 } }

    states: State {
        name: "selected"
        when: row.isCurrent
        PropertyChanges { target: row; baseHeight: 90; openAmount: 1; z: 100 }
    }
    Component.onCompleted: isSelected = isCurrent
    transitions: Transition {
        SequentialAnimation {
            NumberAnimation { properties: "baseHeight,openAmount"; duration: 220; easing.type: Easing.OutQuad }
            ScriptAction { script: row.isSelected = row.isCurrent }
        }
    }

    // Geometry of the thumbnails, in the content's coordinates.
    readonly property real thumbX: 35
    readonly property real maskX: thumbX + 50 + 4
    readonly property real thumbY: 5

    function inLayerThumb(x, y) { return x >= thumbX && x < thumbX + 50 && y >= thumbY && y < thumbY + 50 }
    function inMaskThumb(x, y) { return x >= maskX && x < maskX + 50 && y >= thumbY && y < thumbY + 50 }

    function selectRow(shift) { app.onSelectLayer(layerIdx, shift) }

    // A left click (release without a drag) at a content position.
    function clickAt(x, y, modifiers) {
        var ctrl = (modifiers & Qt.ControlModifier) !== 0
        var shift = (modifiers & Qt.ShiftModifier) !== 0
        var alt = (modifiers & Qt.AltModifier) !== 0
        if (inLayerThumb(x, y)) {
            if (ctrl) {
                app.setSelectionFromLayer(layerObj)
                return
            }
            layerObj.isMaskSelected = false
            selectRow(shift)
            if (proj && proj.previewLayerMasks) proj.recomposite()
            return
        }
        if (inMaskThumb(x, y) && hasMask) {
            if (ctrl) app.setSelectionFromMask(layerObj)
            else if (shift) {
                if (layerObj.isMaskEnabled) app.onDisableMask()
                else app.onEnableMask()
            } else if (alt) {
                if (proj) proj.previewLayerMasks = !proj.previewLayerMasks
            } else {
                layerObj.isMaskSelected = true
                selectRow(false)
                if (proj && proj.previewLayerMasks) proj.recomposite()
            }
            return
        }
        selectRow(shift)
    }

    function doubleClickAt(x, y) {
        if (!inLayerThumb(x, y)) return
        selectRow(false)
        app.editAdjustmentLayer()
    }

    // Pointer handling shared by the row's mouse area and the name field: y in the scroll area.
    function pointerPressed(scrollY) {
        m_dragStartY = scrollY
        m_isReadyToDrag = true
        m_movedWithoutDrag = false
    }
    function pointerMoved(scrollY) {
        if (m_isDragging) {
            panel.dragMove(scrollY)
            return
        }
        if (!m_isReadyToDrag || Math.abs(scrollY - m_dragStartY) <= 5) return
        m_isReadyToDrag = false
        if (panel && panel.numLayers >= 2) {
            m_isDragging = true
            panel.startDrag(layerIdx, scrollY)
        } else {
            m_movedWithoutDrag = true
        }
    }
    // Ends a drag (or a move that could not drag); the click that may follow is then ignored.
    function pointerReleased() {
        m_suppressClick = m_isDragging || m_movedWithoutDrag
        if (m_isDragging) panel.endDrag()
        m_isDragging = false
        m_isReadyToDrag = false
        m_movedWithoutDrag = false
    }
    function takeClick() {
        var ok = !m_suppressClick
        m_suppressClick = false
        return ok
    }

    // The entries follow the Layer menu's rules, for this row's layer rather than the current one.
    function allowed(actionName) { return app.layerActionRefusal(actionName, row.layerIdx) === "" }
    function contextEntries() {
        var l = layerObj
        var type = l ? l.layerType : -1
        var rasterisable = type === Layer.LayerType_Vector || type === Layer.LayerType_Text ||
                           type === Layer.LayerType_CameraRaw
        var mask = l ? l.hasMask : false
        var enabled = l ? l.isMaskEnabled : false
        return [
            { name: qsTr("Duplicate Layer"), hide: false, enabled: allowed("actionDuplicate_Layer"),
              act: function() { app.onDuplicateLayer() } },
            { name: qsTr("Delete Layer"), hide: false, enabled: allowed("actionDelete_Layer"),
              act: function() { app.deleteLayerLater() } },
            { name: qsTr("Merge Down"), hide: false, enabled: allowed("actionMerge_Down"),
              act: function() { app.mergeDownLater() } },
            { name: qsTr("Rasterize Layer"), hide: !rasterisable, act: function() { app.onRasteriseLayer() } },
            { name: "---", hide: false, act: null },
            { name: qsTr("Add Layer Mask"), hide: mask, act: function() { app.onAddMaskShowSelection() } },
            { name: qsTr("Apply Layer Mask"), hide: !mask, enabled: allowed("actionApply_Mask"),
              act: function() { app.onApplyMask() } },
            { name: qsTr("Enable Layer Mask"), hide: !mask || enabled, act: function() { app.onEnableMask() } },
            { name: qsTr("Disable Layer Mask"), hide: !mask || !enabled, act: function() { app.onDisableMask() } },
            { name: qsTr("Delete Layer Mask"), hide: !mask, enabled: allowed("actionDelete_Mask"),
              act: function() { app.onDeleteMask() } },
            { name: qsTr("Preview Layer Masks"), hide: !mask, isChecked: proj ? proj.previewLayerMasks : false,
              act: function() { if (proj) proj.previewLayerMasks = !proj.previewLayerMasks } },
            { name: "---", hide: false, act: null },
            { name: qsTr("Merge All Layers"), hide: false, enabled: allowed("actionMerge_All_Layers"),
              act: function() { app.mergeAllLater() } },
            { name: qsTr("New Layer From Merged"), hide: false, act: function() { app.onNewLayerFromMerged() } }
        ]
    }

    function showContextMenu(x, y) {
        var entries = contextEntries()
        var shown = []
        for (var i = 0; i < entries.length; ++i)
            if (!entries[i].hide) shown.push(entries[i])
        contextMenu.shownEntries = shown
        contextMenu.model = entries
        contextMenu.showMenu(x, y)
    }

    ContextMenu {
        id: contextMenu
        property var shownEntries: []
        onMenuTriggered: function(idx) {
            var e = shownEntries[idx]
            if (!e || !e.act || e.enabled === false) return
            app.onSelectLayer(row.layerIdx, false)
            e.act()
        }
    }

    Item {
        id: content
        y: row.gapAbove
        width: row.width
        height: row.baseHeight

        BorderImage {
            anchors.fill: parent
            border { left: 8; top: 8; right: 8; bottom: 8 }
            source: "Images/InnerShadow.png"
            opacity: row.layerObj && row.layerObj.isSelected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }
        Rectangle {
            anchors.fill: parent
            color: row.layerObj && row.layerObj.isSelected ? "#8c98a1" : "#404040"
            opacity: 0.5
        }

        MouseArea {
            id: rowMouse
            anchors.fill: parent
            enabled: !row.isGhost
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            function scrollY(mouse) { return row.scroll ? mapToItem(row.scroll, mouse.x, mouse.y).y : mouse.y }
            onPressed: function(mouse) { if (mouse.button === Qt.LeftButton) row.pointerPressed(scrollY(mouse)) }
            onPositionChanged: function(mouse) { if (mouse.buttons & Qt.LeftButton) row.pointerMoved(scrollY(mouse)) }
            onReleased: function(mouse) {
                if (mouse.button === Qt.LeftButton) {
                    row.pointerReleased()
                } else if (mouse.button === Qt.RightButton && mouse.x >= 0 && mouse.y >= 0 && mouse.x < width &&
                           mouse.y < height) {
                    var p = mapToItem(row, mouse.x, mouse.y)
                    row.showContextMenu(p.x, p.y)
                }
            }
            onClicked: function(mouse) {
                if (mouse.button === Qt.LeftButton && row.takeClick()) row.clickAt(mouse.x, mouse.y, mouse.modifiers)
            }
            onDoubleClicked: function(mouse) { if (mouse.button === Qt.LeftButton) row.doubleClickAt(mouse.x, mouse.y) }
        }

        // Side bar with the visibility box.
        Rectangle {
            x: 0
            width: 30
            height: parent.height
            color: row.layerObj && row.layerObj.isSelected ? "#7090b4" : "#606060"
            opacity: row.layerObj && row.layerObj.isVisible ? 0.7 : 0.4
        }
        Rectangle { x: 30; width: 1; height: parent.height; color: "#202020" }
        Rectangle { x: 0; width: parent.width; height: 1; color: "#202020" }
        CheckBox {
            id: visibilityBox
            objectName: "visibilityBox"
            x: 4
            width: 22
            anchors.verticalCenter: parent.verticalCenter
            enabled: !row.isGhost
            target: row.layerObj
            propname: "isVisible"
            undoEnable: true
            undoName: row.layerObj && row.layerObj.isVisible ? "Hide " + row.layerName : "Show " + row.layerName
        }

        // Layer thumbnail, framed while the layer (not its mask) is selected.
        Rectangle {
            x: row.thumbX + (50 - layerThumb.imageWidth) / 2 - 2
            y: row.thumbY + (50 - layerThumb.imageHeight) / 2 - 2
            width: layerThumb.imageWidth + 4
            height: layerThumb.imageHeight + 4
            color: "#101010"
            visible: row.layerObj !== null && row.layerObj.isSelected && !row.layerObj.isMaskSelected
        }
        ImagePreview {
            id: layerThumb
            objectName: "layerThumbnail"
            x: row.thumbX
            y: row.thumbY
            width: 50
            height: 50
            imageProvider: row.layerObj ? row.layerObj.layerThumbnail : null
            tooltip: !row.layerObj ? "" : row.layerObj.layerType === Layer.LayerType_Adjustment
                     ? qsTr("Double click to open adjustment settings")
                     : row.layerObj.layerType === Layer.LayerType_Text ? qsTr("A Big T") : qsTr("Layer Preview")
        }

        // Mask thumbnail, or the add-mask button in its place.
        Rectangle {
            x: row.maskX + (50 - maskThumb.imageWidth) / 2 - 2
            y: row.thumbY + (50 - maskThumb.imageHeight) / 2 - 2
            width: maskThumb.imageWidth + 4
            height: maskThumb.imageHeight + 4
            color: "#101010"
            visible: row.hasMask && row.layerObj.isSelected && row.layerObj.isMaskSelected
        }
        ImagePreview {
            id: maskThumb
            objectName: "maskThumbnail"
            x: row.maskX
            y: row.thumbY
            width: 50
            height: 50
            opacity: row.hasMask ? 1 : 0
            imageProvider: row.hasMask ? row.layerObj.maskThumbnail : null
            tooltip: row.hasMask ? qsTr("Layer Mask Preview\nCtrl click to load as selection") : ""
        }
        Image {
            x: row.maskX
            y: row.thumbY
            width: 50
            height: 50
            source: "Images/Icons/MaskDisabled.png"
            visible: row.hasMask && !row.layerObj.isMaskEnabled
        }
        IconButton {
            id: addMaskButton
            objectName: "addMaskButton"
            x: row.maskX + (50 - width) / 2
            y: row.thumbY + (50 - height) / 2
            bgVisible: false
            unselectedImage: Qt.resolvedUrl("Images/Icons/Mask.png")
            selectedImage: Qt.resolvedUrl("Images/Icons/MaskSelected.png")
            tooltip: qsTr("Add Layer Mask")
            opacity: !row.isGhost && row.layerObj !== null && row.layerObj.isSelected && !row.hasMask ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            onClicked: function(mouse) {
                if (mouse.modifiers & Qt.ControlModifier) app.onAddMaskHideSelection()
                else app.onAddMaskShowSelection()
            }
        }

        EditableText {
            id: nameField
            objectName: "layerName"
            x: row.maskX + 50 + 8
            width: row.width - x - 6
            y: row.thumbY + 25 - height / 2
            enabled: !row.isGhost
            opacity: 0.6 + 0.4 * row.openAmount
            target: row.layerObj
            propname: "name"
            undoEnable: true
            undoString: qsTr("Edit Layer Name")
            subMouseArea: QtObject {
                function mousePressed(mouse) {
                    row.pointerPressed(row.scroll ? nameField.mapToItem(row.scroll, mouse.x, mouse.y).y : mouse.y)
                }
                function mouseMoved(mouse) {
                    if (mouse.buttons & Qt.LeftButton)
                        row.pointerMoved(row.scroll ? nameField.mapToItem(row.scroll, mouse.x, mouse.y).y : mouse.y)
                }
                function mouseReleased(mouse) { row.pointerReleased() }
                function clicked(mouse) {
                    if (row.takeClick()) row.selectRow((mouse.modifiers & Qt.ShiftModifier) !== 0)
                }
            }
        }

        ComboBox {
            id: blendBox
            objectName: "blendModeBox"
            x: row.thumbX
            y: 60
            width: row.maskX + 50 - 2 - x
            opacity: row.openAmount
            visible: opacity > 0
            enabled: !row.isGhost
            tooltip: qsTr("Layer Blend Mode")
            model: BlendModes {}
            property bool following: false
            // Whether the open list previewed a mode: only then does closing it leave an undo step.
            property bool previewed: false
            function follow() {
                following = true
                var mode = row.layerObj ? Number(row.layerObj.blendMode) : 0
                var idx = 0
                for (var i = 0; i < model.count; ++i)
                    if (model.get(i).mode === mode) idx = i
                selected = idx
                following = false
            }
            function preview(idx) {
                if (!row.layerObj || idx < 0 || idx >= model.count) return
                var mode = model.get(idx).mode
                if (mode < 0 || mode === Number(row.layerObj.blendMode)) return
                previewed = true
                app.setUndoCommand(row.layerObj, "blendMode", mode)
            }
            Component.onCompleted: follow()
            onDropDownOpenChanged: {
                if (!row.layerObj) return
                if (dropDownOpen) {
                    previewed = false
                    app.startCommand(row.layerName + ": Set Blend Mode", row.layerObj, "blendMode")
                } else if (previewed) {
                    app.endCommand()
                } else {
                    app.cancelCommand()
                }
            }
            onHoveredChanged: if (dropDownOpen && hovered >= 0) preview(hovered)
            onSelectedChanged: if (!following && dropDownOpen) preview(selected)
            Connections {
                target: row.layerObj
                ignoreUnknownSignals: true
                function onBlendModeChanged() { blendBox.follow() }
            }
        }
        SliderUpDown {
            objectName: "opacitySlider"
            x: blendBox.x + blendBox.width + 2
            y: 60
            width: row.width - 4 - x
            opacity: row.openAmount
            visible: opacity > 0
            enabled: !row.isGhost
            target: row.layerObj
            propname: "opacity"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
            tooltip: qsTr("Layer Opacity")
            undoEnable: true
            undoString: "Edit " + row.layerName + " Opacity"
        }
    }
}
