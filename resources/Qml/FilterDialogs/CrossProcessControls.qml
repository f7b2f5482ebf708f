import QtQuick
import "../Widgets"

// Cross Process: the strength of the curves.
Item {
    id: controls
    width: 300
    height: 34
    property variant filter
    property string title: qsTr("Cross Process")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Strength")
            target: controls.filter
            propname: "strength"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
