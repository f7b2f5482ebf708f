import QtQuick
import "../Widgets"

// Select By Color: tolerance and softness around the target colour, picked on the canvas.
Item {
    id: controls
    width: 300
    height: 106
    property variant filter
    property string title: qsTr("Select By Color")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Tolerance")
            target: controls.filter
            propname: "tolerance"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Softness")
            target: controls.filter
            propname: "softness"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
        Row {
            spacing: 12
            ColourButton { width: 50; height: 30; target: controls.filter; propname: "targetCol" }
            Text { text: qsTr("Target Color"); color: "#e0e0e0"; anchors.verticalCenter: parent.verticalCenter }
        }
    }
}
