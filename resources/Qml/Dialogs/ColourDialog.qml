import QtQuick
import "../Widgets"

// The modal colour dialog: every change goes to the controller at once (its target shows it live).
Item {
    id: page
    width: 260
    height: 360
    property string title: qsTr("Select Color")
    property var colController: null

    function setController(controller) {
        colController = controller
        if (controller) controls.setColour(controller.colour)
    }

    ColourControls {
        id: controls
        objectName: "colourControls"
        anchors.centerIn: parent
        showColourDropper: false
        onColourChanged: function(colour) { if (page.colController) page.colController.colour = colour }
    }
}
