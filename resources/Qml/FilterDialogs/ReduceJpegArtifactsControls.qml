import QtQuick
import "../Widgets"

// Reduce Jpeg Artifacts: the noise reduction, 100 % giving strength 0.75.
Item {
    id: controls
    width: 300
    height: 56
    property variant filter
    property string title: qsTr("Reduce Jpeg Artifacts")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Strength")
            target: controls.filter
            propname: "strength"
            minimum: 0
            maximum: 100
            scaleFactor: 0.0075
            suffix: "%"
        }
        Text {
            text: qsTr("Zoom in to see the effect of this filter")
            color: "#300000"
            font.pixelSize: 12
            opacity: controls.filter && controls.filter.isViewZoomedIn ? 0 : 1
            Behavior on opacity { NumberAnimation { duration: 500 } }
        }
    }
}
