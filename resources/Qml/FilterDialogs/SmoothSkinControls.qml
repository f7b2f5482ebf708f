import QtQuick
import "../Widgets"

// Soften skin: how much of the fine detail is flattened.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Soften Skin")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Strength")
            target: controls.filter
            propname: "strength"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
        }
    }
}
