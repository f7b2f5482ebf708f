import QtQuick
import "../Widgets"

// Colour fill: the colour chooser, set from the filter's colour when the dialog opens and writing it
// on every change, and whether the layer's alpha is kept.
Item {
    id: controls
    width: 260
    height: 380
    property variant filter
    property string title: qsTr("Color Fill")
    property bool loading: false

    function setController(controller) {
        filter = controller
        if (!controller) return
        loading = true
        chooser.setColour(controller.colour)
        loading = false
    }

    Column {
        width: controls.width
        spacing: 8
        ColourControls {
            id: chooser
            objectName: "colourControls"
            height: 340
            anchors.horizontalCenter: parent.horizontalCenter
            onColourChanged: function(colour) {
                if (!controls.loading && controls.filter) app.setNoUndo(controls.filter, "colour", colour)
            }
        }
        CheckBox {
            x: (controls.width - chooser.width) / 2
            label: qsTr("Keep Alpha")
            tooltip: qsTr("Keep the alpha value from the source layer")
            target: controls.filter
            propname: "keepAlpha"
        }
    }
}
