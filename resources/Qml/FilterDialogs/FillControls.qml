import QtQuick
import "../Widgets"

// Colour fill: the fill colour (a colour button until the full colour chooser is available) and whether
// the layer's alpha is kept.
Item {
    id: controls
    width: 260
    height: 380
    property variant filter
    property string title: qsTr("Color Fill")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 8
        Row {
            spacing: 12
            ColourButton { width: 80; height: 40; target: controls.filter; propname: "colour" }
            Text { text: qsTr("Color"); color: "#e0e0e0"; anchors.verticalCenter: parent.verticalCenter }
        }
        CheckBox {
            label: qsTr("Keep Alpha")
            tooltip: qsTr("Keep the alpha value from the source layer")
            target: controls.filter
            propname: "keepAlpha"
        }
    }
}
