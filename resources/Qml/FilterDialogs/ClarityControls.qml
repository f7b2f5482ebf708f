import QtQuick
import "../Widgets"

// Enhance clarity: negative strengths soften.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Enhance Clarity")

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        SliderUpDown {
            width: controls.width
            label: qsTr("Strength")
            target: controls.filter
            propname: "amount"
            minimum: -100
            maximum: 100
            scaleFactor: 0.01
            decimals: 0
            suffix: "%"
        }
    }
}
