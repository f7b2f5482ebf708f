import QtQuick
import "../Widgets"

// Select From Channel: the channel that becomes the selection.
Item {
    id: controls
    width: 300
    height: 30
    property variant filter
    property string title: qsTr("Select From Channel")

    function setController(controller) { filter = controller }

    SelectButton {
        anchors.horizontalCenter: parent.horizontalCenter
        model: [{ label: qsTr("Red"), highlightColour: "#a02020" },
                { label: qsTr("Green"), highlightColour: "#208020" },
                { label: qsTr("Blue"), highlightColour: "#404090" },
                { label: qsTr("Alpha") }]
        selected: controls.filter ? controls.filter.channel : 0
        onSelectedChanged: if (controls.filter && controls.filter.channel !== selected) app.setNoUndo(controls.filter, "channel", selected)
    }
}
