import QtQuick
import "../Widgets"

// Brightness and contrast over the histogram of what they change.
Item {
    id: controls
    width: 300
    height: 190
    property variant filter
    property string title: qsTr("Brightness/Contrast")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        // The histogram display: an empty frame of its size until the histogram item exists.
        Rectangle {
            objectName: "histogram"
            width: 256
            height: 120
            opacity: 0.8
            color: "transparent"
            border.color: "#808080"
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Brightness")
            target: controls.filter
            propname: "brightness"
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Contrast")
            target: controls.filter
            propname: "contrast"
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
