import QtQuick
import Morvanta 1.0
import "Widgets"
import "Dialogs"
import "Utils.js" as Utils

Item {
    id: root
    focus: true
    property var currentProject: project
    property bool cameraRawLayerSelected: !!currentProject && !!currentProject.selectedLayer &&
                                          currentProject.selectedLayer.layerType === Layer.LayerType_CameraRaw

    function showStatusTip(tip, isError) { statusTip.show(tip, isError ? "#401010" : "#202020") }
    function keepStatusTip(keep) { statusTip.keep(keep) }
    function showToolTip() { tooltip.show(view.toolTipItem()) }
    function hideToolTip() { tooltip.hide() }
    function showProjectChooser() { projectChooser.show() }
    function showWelcomeScreen() { welcomeScreen.state = "shown" }
    function hideWelcomeScreen() { welcomeScreen.state = "" }

    // A key pressed while the project chooser showed is the chooser's when let go, also after it has
    // hidden and given the keyboard back to the canvas: its release does not reach the tool.
    Keys.onReleased: function(event) { event.accepted = projectChooser.ownsRelease(event) }

    ImageCanvas {
        id: imageCanvas
        objectName: "imageCanvas"
        anchors.fill: parent
        clip: true
        project: root.currentProject ? root.currentProject : null
        property bool smoothZoom: true

        function zoomIn() { zoom = nextZoomInFactor(zoom) }
        function zoomOut() { zoom = nextZoomOutFactor(zoom) }
        function zoomFit() {
            zoom = fitScreenZoom()
            panX = 0
            panY = 0
        }
        function zoomActualPixels() { zoom = 1.0 }
        function zoomString(z) { return Utils.zoomString(z) }

        onZoomChanged: if (project) root.showStatusTip(zoomString(zoom), false)

        Behavior on zoom { NumberAnimation { duration: imageCanvas.smoothZoom ? 200 : 20; easing.type: Easing.InOutQuad } }
        Behavior on panX { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on panY { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    // Everything but the canvas follows the interface scale.
    Item {
        id: scaled
        x: 0
        y: 0
        width: root.width / app.uiScale
        height: root.height / app.uiScale
        scale: app.uiScale
        transformOrigin: Item.TopLeft

        Item {
            id: tabBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 0
        }

        // The camera-raw panel slides in beside the tool panel while a camera-raw layer is selected.
        RawControlsPanel {
            id: rawControlsPanel
            objectName: "rawControlsPanel"
            anchors.top: tabBar.bottom
            anchors.bottom: bottomBar.top
            selectedLayer: root.cameraRawLayerSelected ? root.currentProject.selectedLayer : null
            project: root.currentProject ? root.currentProject : null
            opacity: root.cameraRawLayerSelected ? 1 : 0
            x: (root.cameraRawLayerSelected ? 0 : -width) + (toolPanel.isVisible ? toolPanel.width : 0)
            Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
            Behavior on x { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
        }

        LayerPanel {
            id: layerPanel
            objectName: "layerPanel"
            anchors.right: parent.right
            anchors.bottom: bottomBar.top
            maxHeight: bottomBar.y - parent.y - 150
        }

        NavigatorWidget {
            id: navigatorWidget
            objectName: "navigatorWidget"
            anchors.right: parent.right
            // Room beside it for its view switcher, which slides out past its right edge.
            anchors.rightMargin: 56
            anchors.top: tabBar.bottom
            anchors.topMargin: 16
            canvas: imageCanvas
            project: root.currentProject ? root.currentProject : null
        }

        ToolPanel {
            id: toolPanel
            anchors.left: parent.left
            anchors.top: tabBar.bottom
            anchors.bottom: bottomBar.top
            currentTool: imageCanvas.tool
        }

        Rectangle {
            id: bottomBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 30
            color: "#606060"

            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.AllButtons
            }

            IconButton {
                id: toolsButton
                x: 0
                unselectedImage: Qt.resolvedUrl("Images/Icons/Boxes.png")
                selectedImage: Qt.resolvedUrl("Images/Icons/BoxesSelected.png")
                isChecked: toolPanel.isVisible
                tooltip: toolPanel.isVisible ? qsTr("Hide Tools Bar") : qsTr("Show Tools Bar")
                onClicked: toolPanel.toggleVisible()
            }

            Loader {
                id: toolControls
                objectName: "toolControls"
                anchors.left: parent.left
                anchors.leftMargin: 40
                anchors.right: layersButton.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                height: parent.height
                focus: true
                property var tool: imageCanvas.tool
                source: tool && tool.basicControls ? Qt.resolvedUrl(tool.basicControls) : ""
                // A document gets the tool only once it is the tool's own: a switch to a tool with
                // other controls may reach here while the old document is still loaded.
                function attach() {
                    var t = imageCanvas.tool
                    var wanted = t && t.basicControls ? String(Qt.resolvedUrl(t.basicControls)) : ""
                    if (item && String(source) === wanted) {
                        item.tool = t
                        item.focus = true
                    }
                }
                onLoaded: attach()
                onToolChanged: attach()
            }

            // A tool without settings says how it is used instead of leaving the bar empty. The
            // transform tools without number entries (free, perspective, skew) offer Accept and
            // Cancel, as the transform tool's own bar does; a brush without settings names its keys.
            Item {
                id: toolHint
                objectName: "toolHint"
                anchors.fill: toolControls
                readonly property var tool: toolControls.tool
                visible: tool !== null && tool !== undefined && !tool.basicControls
                readonly property bool transforms: visible && typeof tool.accept === "function" &&
                                                   typeof tool.cancel === "function"
                property alias text: hintText.text
                implicitWidth: hintText.implicitWidth

                Text {
                    id: hintText
                    objectName: "toolHintText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: toolHint.transforms ? Math.max(0, Math.min(implicitWidth, hintButtons.x - 8)) : implicitWidth
                    elide: Text.ElideRight
                    text: !toolHint.visible ? ""
                          : toolHint.transforms
                            ? qsTr("%1: drag a corner or an edge; Return accepts, Escape cancels.").arg(toolHint.tool.toolName)
                            : qsTr("%1 has no settings. [ and ] or the mouse wheel change the brush size.").arg(toolHint.tool.toolName)
                    color: "#f0f0f0"
                    font.pixelSize: 12
                }
                Row {
                    id: hintButtons
                    height: parent.height
                    spacing: 8
                    visible: toolHint.transforms
                    x: Math.max(0, toolHint.width - width)
                    Button {
                        objectName: "transformAccept"
                        width: 70
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Accept")
                        onClicked: if (toolHint.transforms) toolHint.tool.accept()
                    }
                    Button {
                        objectName: "transformCancel"
                        width: 70
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Cancel")
                        onClicked: if (toolHint.transforms) toolHint.tool.cancel()
                    }
                }
            }

            Rectangle {
                anchors.right: parent.right
                width: 254
                height: parent.height
                color: bottomBar.color
            }

            IconButton {
                id: layersButton
                anchors.right: parent.right
                anchors.rightMargin: 250
                unselectedImage: Qt.resolvedUrl("Images/Icons/Layers.png")
                selectedImage: Qt.resolvedUrl("Images/Icons/LayersSelected.png")
                isChecked: app.isLayersPanelVisible
                tooltip: app.isLayersPanelVisible ? qsTr("Hide Layers panel") : qsTr("Show Layers Panel")
                onClicked: app.isLayersPanelVisible = !app.isLayersPanelVisible
            }

            ComboBox {
                id: layerSelector
                objectName: "layerSelector"
                anchors.left: layersButton.right
                anchors.leftMargin: 4
                anchors.right: parent.right
                anchors.rightMargin: 4
                y: app.isLayersPanelVisible ? bottomBar.height + 4 : (bottomBar.height - height) / 2
                Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
                tooltip: qsTr("Selected Layer")
                readonly property var projectModel: root.currentProject ? root.currentProject.layerModel : null
                model: projectModel
                enabled: root.currentProject !== null && root.currentProject !== undefined && !app.isEditingAFilter
                property bool following: false
                function follow() {
                    following = true
                    var p = root.currentProject
                    selected = p && p.selectedLayer ? p.getLayerIndex(p.selectedLayer) : -1
                    following = false
                }
                onSelectedChanged: if (!following && selected >= 0) app.onSelectLayer(selected, false)
                Connections {
                    target: root.currentProject ? root.currentProject : null
                    ignoreUnknownSignals: true
                    function onSelectedLayerChanged() { layerSelector.follow() }
                }
                Connections {
                    target: root.currentProject && root.currentProject.selectedLayer ? root.currentProject.selectedLayer : null
                    ignoreUnknownSignals: true
                    // The entries are read again; the model stays bound to the shown project's.
                    function onNameChanged() {
                        layerSelector.model = null
                        layerSelector.model = Qt.binding(function() { return layerSelector.projectModel })
                        layerSelector.follow()
                    }
                }
                onModelChanged: follow()
            }
        }

        ProjectChooser {
            id: projectChooser
            objectName: "projectChooser"
            anchors.fill: parent
            keyboardReturnsTo: imageCanvas
        }

        WelcomeScreen {
            id: welcomeScreen
            objectName: "welcomeScreen"
            anchors.fill: parent
        }

        // Status tip: a short message at the bottom centre that hides itself after two seconds.
        Item {
            id: statusTip
            objectName: "statusTip"
            property int current: 0
            // The text on show.
            readonly property string text: current === 0 ? textA.text : textB.text
            anchors.horizontalCenter: parent.horizontalCenter
            width: tipBackground.width
            height: tipBackground.height
            y: parent.height - height - (shown ? 80 : 40)
            opacity: shown ? 0.7 : 0
            property bool shown: false
            // Kept on the screen while the window works (see keep()).
            property bool kept: false
            Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

            function show(text, colour) {
                if (!text || text.length === 0) {
                    shown = false
                    hideTimer.stop()
                    return
                }
                current = 1 - current
                if (current === 0) textA.text = text
                else textB.text = text
                tipBackground.color = colour ? colour : "#202020"
                shown = true
                if (kept) hideTimer.stop()
                else hideTimer.restart()
            }
            function keep(on) {
                kept = on
                if (on) hideTimer.stop()
                else if (shown) hideTimer.restart()
            }

            Rectangle {
                id: tipBackground
                anchors.centerIn: parent
                radius: 8
                width: (statusTip.current === 0 ? textA.width : textB.width) + 40
                height: (statusTip.current === 0 ? textA.height : textB.height) + 30
                color: "#202020"
                Behavior on width { NumberAnimation { duration: 100 } }
                Behavior on height { NumberAnimation { duration: 100 } }
            }
            Text {
                id: textA
                anchors.centerIn: parent
                font.family: "Droid Sans"
                font.pixelSize: 12
                color: "#f0f0f0"
                opacity: statusTip.current === 0 ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 180 } }
            }
            Text {
                id: textB
                anchors.centerIn: parent
                font.family: "Droid Sans"
                font.pixelSize: 12
                color: "#f0f0f0"
                opacity: statusTip.current === 1 ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 180 } }
            }
            Timer {
                id: hideTimer
                interval: 2000
                onTriggered: statusTip.shown = false
            }
        }

        // Tool tip of the item under a resting pointer.
        Rectangle {
            id: tooltip
            color: "#101010"
            radius: 4
            width: tipText.width + 16
            height: tipText.height + 8
            opacity: 0
            visible: opacity > 0
            property real targetY: 0
            property bool shown: false
            y: shown ? targetY : targetY + 20
            Behavior on y { NumberAnimation { duration: 180; easing.type: Easing.OutQuad } }
            Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutQuad } }

            function show(item) {
                if (!item || !item.tooltip || item.tooltip.length === 0) return
                tipText.text = item.tooltip
                var p = item.mapToItem(scaled, 0, 0)
                var w = width
                var h = height
                var px = Math.max(8, Math.min(scaled.width - w - 8, p.x + item.width / 2 - w / 2))
                var py = p.y + item.height + 2
                if (py < 8 || py > scaled.height - h - 8) {
                    py = Math.max(8, Math.min(scaled.height - h - 8, py))
                    px = p.x + item.width
                    if (px > scaled.width - w - 8) px = p.x - w
                }
                x = px
                targetY = py
                shown = true
                opacity = 0.9
                tipHide.restart()
            }
            function hide() {
                shown = false
                opacity = 0
                tipHide.stop()
            }
            Text {
                id: tipText
                x: 8
                y: 4
                font.pixelSize: 12
                color: "#d0d0d0"
            }
            Timer {
                id: tipHide
                interval: 4000
                onTriggered: tooltip.hide()
            }
        }
    }
}
