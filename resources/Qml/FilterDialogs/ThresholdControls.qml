import QtQuick
import "../Widgets"

// Threshold, soft transition and (outside adjustment layers) a blur first.
Item {
    id: controls
    width: 300
    height: adjustment ? 80 : 100
    property variant filter
    property string title: qsTr("Threshold")
    readonly property bool adjustment: filter ? filter.isAdjustmentLayer : false

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Threshold")
            target: controls.filter
            propname: "threshold"
            minimum: 0
            maximum: 255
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
        SliderUpDown {
            width: controls.width
            visible: !controls.adjustment
            label: qsTr("Pre-Blur")
            target: controls.filter
            propname: "preBlur"
            minimum: 0
            maximum: 100
            sliderMid: 20
            suffix: "px"
        }
    }
}
