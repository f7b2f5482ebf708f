import QtQuick
import "../Widgets"

// Boost detail: how much the detail above the surface-blurred base is raised.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Boost Detail")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Boost Amount")
            target: controls.filter
            propname: "boost"
            minimum: 0
            maximum: 400
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
        }
    }
}
