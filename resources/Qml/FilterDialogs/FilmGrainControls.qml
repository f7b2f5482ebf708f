import QtQuick
import "../Widgets"

// Film grain: how strongly the grain shows.
Item {
    id: controls
    width: 300
    height: 40
    property variant filter
    property string title: qsTr("Add Film Grain")

    function setController(controller) { filter = controller }

    SliderUpDown {
        width: controls.width
        label: qsTr("Amount")
        target: controls.filter
        propname: "amount"
        minimum: 0
        maximum: 100
        suffix: "%"
        scaleFactor: 0.01
    }
}
