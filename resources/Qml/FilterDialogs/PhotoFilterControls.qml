import QtQuick
import "../Widgets"

// Photo Filter: a preset or custom colour, its strength and whether the luminance is kept.
Item {
    id: controls
    width: 300
    height: 100
    property variant filter
    property string title: qsTr("Photo Filter")
    readonly property var presets: [
        { name: qsTr("Warming"), colour: "#e88300" },
        { name: qsTr("Cooling"), colour: "#0093c7" },
        { name: qsTr("Sepia"), colour: "#aa7730" },
        { name: qsTr("Underwater"), colour: "#20b0cc" },
        { name: qsTr("---"), colour: "" },
        { name: qsTr("Red"), colour: "#ee1010" },
        { name: qsTr("Orange"), colour: "#f08010" },
        { name: qsTr("Yellow"), colour: "#f0ee12" },
        { name: qsTr("Yellow-Green"), colour: "#82f012" },
        { name: qsTr("Green"), colour: "#1aca1a" },
        { name: qsTr("Cyan"), colour: "#1acaee" },
        { name: qsTr("Blue"), colour: "#1a38ee" },
        { name: qsTr("Violet"), colour: "#a01aee" },
        { name: qsTr("Magenta"), colour: "#e018de" },
        { name: qsTr("---"), colour: "" },
        { name: qsTr("Custom"), colour: "" }
    ]
    property bool settingPreset: false

    onFilterChanged: {
        if (!filter) return
        var current = String(filter.colour)
        var found = presets.length - 1
        for (var i = 0; i < presets.length - 1; ++i)
            if (presets[i].colour !== "" && presets[i].colour === current) { found = i; break }
        presetBox.setSelected(found)
    }
    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 6
        Row {
            spacing: 12
            ComboBox {
                id: presetBox
                width: 180
                model: controls.presets
                onSelectedChanged: {
                    var c = controls.presets[selected].colour
                    if (c === "" || !controls.filter) return
                    controls.settingPreset = true
                    app.setNoUndo(controls.filter, "colour", c)
                    controls.settingPreset = false
                }
            }
            ColourButton {
                width: 50
                height: 30
                target: controls.filter
                propname: "colour"
                onColourChanged: presetBox.setSelected(controls.presets.length - 1)
            }
        }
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
        CheckBox {
            label: qsTr("Preserve Luminance")
            tooltip: qsTr("Keep the original pixel luminance")
            target: controls.filter
            propname: "preserveLum"
        }
    }
}
