import QtQuick
import Morvanta 1.0
import "../Widgets"

// The crop tool's controls: the aspect lock and its orientation, the crop's position and size as
// number entries while a crop is drawn (the arrow keys stay with an entry while it is edited), and
// "Crop" and "Cancel". Tab walks the entries from X to H; Tab out of H (or Backtab out of X) leaves
// them, giving the keys back to the editor.
Item {
    id: controls
    property var tool: null
    height: 30
    readonly property var aspects: [
        { name: qsTr("Free"), w: -1, h: -1 }, { name: "1:1", w: 1, h: 1 }, { name: "3:2", w: 3, h: 2 },
        { name: "4:3", w: 4, h: 3 }, { name: "7:5", w: 7, h: 5 }, { name: "10:8", w: 10, h: 8 },
        { name: "16:9", w: 16, h: 9 }, { name: "16:10", w: 16, h: 10 }
    ]
    readonly property bool active: tool ? tool.hasActiveCrop === true : false

    function aspectIndex() {
        if (!tool || !tool.aspectLock) return 0
        for (var i = 0; i < aspects.length; ++i)
            if (aspects[i].w === tool.aspectLock.width && aspects[i].h === tool.aspectLock.height) return i
        return 0
    }

    Row {
        id: aspectRow
        height: parent.height
        spacing: 8

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Aspect:")
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        ComboBox {
            id: aspectBox
            width: 75
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            model: controls.aspects
            selected: controls.aspectIndex()
            onSelectedChanged: {
                if (!controls.tool || selected < 0 || selected >= controls.aspects.length) return
                var a = controls.aspects[selected]
                controls.tool.aspectLock = Qt.size(a.w, a.h)
            }
        }
        CheckBox {
            anchors.verticalCenter: parent.verticalCenter
            visible: aspectBox.selected > 1
            label: qsTr("Landscape")
            target: controls.tool
            propname: "aspectLandscape"
        }
    }

    Row {
        x: aspectRow.x + aspectRow.width + 8
        height: parent.height
        spacing: 8
        visible: opacity > 0
        opacity: controls.active ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        NumericUpDownEntry {
            id: xEntry
            objectName: "xEntry"
            width: 100
            anchors.verticalCenter: parent.verticalCenter
            label: qsTr("X:")
            tooltip: qsTr("Left edge position")
            decimals: 0
            minimum: -100000
            maximum: 100000
            suffix: "px"
            target: controls.tool
            propname: "positionX"
            KeyNavigation.tab: yEntry
            KeyNavigation.backtab: controls
            onIsEditingChanged: if (controls.tool) controls.tool.blockKeyboardInput(isEditing)
        }
        NumericUpDownEntry {
            id: yEntry
            objectName: "yEntry"
            width: 100
            anchors.verticalCenter: parent.verticalCenter
            label: qsTr("Y:")
            tooltip: qsTr("Top edge position")
            decimals: 0
            minimum: -100000
            maximum: 100000
            suffix: "px"
            target: controls.tool
            propname: "positionY"
            KeyNavigation.tab: widthEntry
            KeyNavigation.backtab: xEntry
            onIsEditingChanged: if (controls.tool) controls.tool.blockKeyboardInput(isEditing)
        }
        NumericUpDownEntry {
            id: widthEntry
            objectName: "widthEntry"
            width: 100
            anchors.verticalCenter: parent.verticalCenter
            label: qsTr("W:")
            tooltip: qsTr("Width")
            decimals: 0
            minimum: -100000
            maximum: 100000
            suffix: "px"
            target: controls.tool
            propname: "sizeX"
            KeyNavigation.tab: heightEntry
            KeyNavigation.backtab: yEntry
            onIsEditingChanged: if (controls.tool) controls.tool.blockKeyboardInput(isEditing)
        }
        NumericUpDownEntry {
            id: heightEntry
            objectName: "heightEntry"
            width: 100
            anchors.verticalCenter: parent.verticalCenter
            label: qsTr("H:")
            tooltip: qsTr("Height")
            decimals: 0
            minimum: -100000
            maximum: 100000
            suffix: "px"
            target: controls.tool
            propname: "sizeY"
            KeyNavigation.tab: controls
            KeyNavigation.backtab: widthEntry
            onIsEditingChanged: if (controls.tool) controls.tool.blockKeyboardInput(isEditing)
        }
    }

    Row {
        height: parent.height
        spacing: 8
        x: controls.width - width
        visible: controls.active

        Button {
            width: 60
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Crop")
            onClicked: if (controls.tool) controls.tool.accept()
        }
        Button {
            width: 60
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Cancel")
            onClicked: if (controls.tool) controls.tool.cancel()
        }
    }
}
