import QtQuick
import "../Widgets"

// Tint: the amount and the colours for the shadows and the highlights.
Item {
    id: controls
    width: 300
    height: 70
    property variant filter
    property string title: qsTr("Tint")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Amount")
            target: controls.filter
            propname: "amount"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
        Row {
            spacing: 12
            ColourButton { width: 50; height: 30; target: controls.filter; propname: "shadows" }
            Text { text: qsTr("Shadows"); color: "#e0e0e0"; anchors.verticalCenter: parent.verticalCenter }
            ColourButton { width: 50; height: 30; target: controls.filter; propname: "highlights" }
            Text { text: qsTr("Highlights"); color: "#e0e0e0"; anchors.verticalCenter: parent.verticalCenter }
        }
    }
}
