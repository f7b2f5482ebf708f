import QtQuick
import "../Widgets"

// Temperature: warmer (positive) or cooler.
Item {
    id: controls
    width: 300
    height: 34
    property variant filter
    property string title: qsTr("Temperature")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Temperature")
            target: controls.filter
            propname: "tempOffset"
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
