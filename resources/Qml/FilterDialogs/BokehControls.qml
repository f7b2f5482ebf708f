import QtQuick
import "../Widgets"

// Lens bokeh: how much of the texture's light shows, and the strength of the overlay.
Item {
    id: controls
    width: 300
    height: 80
    property variant filter
    property string title: qsTr("Lens Bokeh")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Density")
            target: controls.filter
            propname: "density"
            minimum: 0
            maximum: 100
            suffix: "%"
            scaleFactor: 0.01
            decimals: 0
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Opacity")
            target: controls.filter
            propname: "opacity"
            minimum: 0
            maximum: 100
            suffix: "%"
            scaleFactor: 0.01
            decimals: 0
        }
    }
}
