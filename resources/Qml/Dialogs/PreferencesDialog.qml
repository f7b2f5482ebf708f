import QtQuick
import "../Widgets"

// Preferences: the interface scale. Choosing a scale applies it at once; the dialog is then built again
// at the new size.
Item {
    id: page
    width: 400
    height: 80
    property var controller: null
    property string title: qsTr("Preferences")
    // Set once the entry shows the current scale: only a choice of the user writes it.
    property bool ready: false

    function entryFor(scale) { return scale < 1.1 ? 0 : (scale < 1.6 ? 1 : 2) }
    function setController(c) {
        controller = c
        scaleSelect.selected = entryFor(c.uiScale)
        ready = true
    }

    Row {
        x: 10
        y: 10
        height: 30
        spacing: 10
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("UI Scale")
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        SelectButton {
            id: scaleSelect
            objectName: "uiScaleSelect"
            anchors.verticalCenter: parent.verticalCenter
            property var scales: [1.0, 1.5, 2.0]
            model: [{ label: "1.0" }, { label: "1.5" }, { label: "2.0" }]
            onSelectedChanged: if (page.ready) page.controller.uiScale = scales[selected]
        }
    }
}
