import QtQuick
import Morvanta 1.0
import "../Widgets"

// Brightness and contrast over the histogram of what they change.
Item {
    id: controls
    width: 300
    height: 190
    property variant filter
    property string title: qsTr("Brightness/Contrast")

    // An adjustment layer's filter shows its layer's histogram, any other the picture's.
    readonly property var histogram: {
        if (typeof project === "undefined" || !project) return null
        return filter && filter.isAdjustmentLayer ? project.currentLayerHistogram : project.histogram
    }

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        HistogramItem {
            objectName: "histogram"
            width: 256
            height: 120
            opacity: 0.8
            histogram: controls.histogram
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
