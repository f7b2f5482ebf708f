import QtQuick
import "../Widgets"

// Despeckle: how different an isolated pixel must be to be replaced.
Item {
    id: controls
    width: 300
    height: 100
    property variant filter
    property string title: qsTr("Despeckle")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Strength")
            target: controls.filter
            propname: "threshold"
            minimum: 0
            maximum: 100
            decimals: 0
            labelWidth: 60
        }
    }
}
