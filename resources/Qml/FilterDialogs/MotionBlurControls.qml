import QtQuick
import "../Widgets"

// Motion Blur: the length in pixels and the direction.
Item {
    id: controls
    width: 300
    height: 120
    property variant filter
    property string title: qsTr("Motion Blur")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Distance")
            target: controls.filter
            propname: "distance"
            minimum: 0
            maximum: 1000
            suffix: "px"
            sliderMax: 250
        }
        AngleControl {
            label: qsTr("Angle")
            tooltip: qsTr("Blur Angle")
            target: controls.filter
            propname: "angle"
            isRadians: true
        }
    }
}
