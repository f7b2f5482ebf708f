import QtQuick
import Morvanta 1.0
import "../Widgets"

// The advanced brush settings of the presets panel: a large sample stroke, then the shape, spacing,
// texture and angle on the left and the scatter amounts on the right.
Item {
    id: advanced
    property var brush: null

    BrushPreview {
        id: preview
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        width: 250
        height: 60
        brush: advanced.brush
    }
    Column {
        id: left
        x: 10
        anchors.top: preview.bottom
        anchors.topMargin: 8
        width: (advanced.width - 30) / 2
        spacing: 4
        BrushParamSlider { width: left.width; target: advanced.brush; propname: "size"; minimum: 1; maximum: 500; sliderMid: 70; label: qsTr("Size") }
        BrushParamSlider { width: left.width; target: advanced.brush; propname: "flow"; minimum: 0; maximum: 100; scaleFactor: 0.01; suffix: "%"; label: qsTr("Flow") }
        BrushParamSlider { width: left.width; target: advanced.brush; propname: "hardness"; minimum: 0; maximum: 100; scaleFactor: 0.01; suffix: "%"; label: qsTr("Hardness") }
        BrushParamSlider { width: left.width; target: advanced.brush; propname: "spacing"; minimum: 1; maximum: 1000; sliderMid: 75; scaleFactor: 0.01; suffix: "%"; label: qsTr("Spacing"); showPressureToggle: false }
        Row {
            spacing: 6
            Text { text: qsTr("Surface Texture"); color: "white"; font.pixelSize: 11; anchors.verticalCenter: parent.verticalCenter }
            ComboBox {
                width: 100
                model: [qsTr("None"), qsTr("Paper"), qsTr("Rough Paper"), qsTr("Canvas")]
                selected: advanced.brush ? advanced.brush.surfaceType : 0
                onSelectedChanged: {
                    if (advanced.brush && selected !== advanced.brush.surfaceType)
                        app.setNoUndo(advanced.brush, "surfaceType", selected)
                }
            }
        }
        AngleControl { target: advanced.brush; propname: "angle"; label: qsTr("Angle") }
        CheckBox {
            target: advanced.brush
            propname: "orientAlongPath"
            label: qsTr("Orient Along Path")
        }
    }
    Column {
        id: right
        x: advanced.width / 2 + 5
        anchors.top: preview.bottom
        anchors.topMargin: 8
        width: (advanced.width - 30) / 2
        spacing: 4
        BrushParamSlider { width: right.width; target: advanced.brush; propname: "posScatter"; minimum: 0; maximum: 500; sliderMid: 50; scaleFactor: 0.01; suffix: "%"; label: qsTr("Scatter") }
        BrushParamSlider { width: right.width; target: advanced.brush; propname: "sizeScatter"; minimum: 0; maximum: 100; scaleFactor: 0.01; suffix: "%"; label: qsTr("Size Scatter") }
        BrushParamSlider { width: right.width; target: advanced.brush; propname: "colScatter"; minimum: 0; maximum: 100; scaleFactor: 0.01; suffix: "%"; label: qsTr("Color Scatter") }
        BrushParamSlider { width: right.width; target: advanced.brush; propname: "angleScatter"; minimum: 0; maximum: 100; scaleFactor: 0.01; suffix: "%"; label: qsTr("Angle Scatter") }
    }
}
