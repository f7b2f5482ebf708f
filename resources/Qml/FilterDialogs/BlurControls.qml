import QtQuick
import "../Widgets"

// Tent blur: horizontal and vertical radius, optionally locked together.
Item {
    id: controls
    width: 300
    height: 100
    property variant filter
    property string title: qsTr("Blur")
    property bool locked: true

    function setController(controller) { filter = controller }

    Column {
        spacing: 6
        CheckBox {
            label: qsTr("Lock")
            isChecked: controls.locked
            onValueToggled: {
                controls.locked = !controls.locked
                if (controls.locked && controls.filter) app.setNoUndo(controls.filter, "blurY", controls.filter.blurX)
            }
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Blur X")
            target: controls.filter
            propname: "blurX"
            minimum: 0
            maximum: 1000
            sliderMax: 250
            sliderMid: 20
            onValueEdited: if (controls.locked) app.setNoUndo(controls.filter, "blurY", controls.filter.blurX)
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Blur Y")
            target: controls.filter
            propname: "blurY"
            minimum: 0
            maximum: 1000
            sliderMax: 250
            onValueEdited: if (controls.locked) app.setNoUndo(controls.filter, "blurX", controls.filter.blurY)
        }
    }
}
