import QtQuick
import "../Widgets"

// Gradient fill: the ramp's editor, the gradient shape, and repeat / reverse / keep alpha. The two end
// points are dragged on the canvas.
Item {
    id: controls
    width: 260
    height: 380
    property variant filter
    property string title: qsTr("Gradient Fill")

    function setController(controller) { filter = controller }

    Column {
        width: controls.width
        spacing: 8
        GradientEditor {
            width: 260
            height: 210
            gradient: controls.filter ? controls.filter.gradient : null
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            IconButton {
                objectName: "linearGradientButton"
                scaleOnSelected: true
                isChecked: controls.filter !== undefined && controls.filter !== null && controls.filter.type === 0
                tooltip: qsTr("Linear Gradient")
                unselectedImage: "../Images/Icons/LinearGradient.png"
                selectedImage: "../Images/Icons/LinearGradientSelected.png"
                onClicked: if (controls.filter) controls.filter.type = 0
            }
            IconButton {
                objectName: "radialGradientButton"
                scaleOnSelected: true
                isChecked: controls.filter !== undefined && controls.filter !== null && controls.filter.type === 1
                tooltip: qsTr("Radial Gradient")
                unselectedImage: "../Images/Icons/RadialGradient.png"
                selectedImage: "../Images/Icons/RadialGradientSelected.png"
                onClicked: if (controls.filter) controls.filter.type = 1
            }
            IconButton {
                objectName: "angleGradientButton"
                scaleOnSelected: true
                isChecked: controls.filter !== undefined && controls.filter !== null && controls.filter.type === 2
                tooltip: qsTr("Angle Gradient")
                unselectedImage: "../Images/Icons/AngleGradient.png"
                selectedImage: "../Images/Icons/AngleGradientSelected.png"
                onClicked: if (controls.filter) controls.filter.type = 2
            }
        }
        CheckBox {
            label: qsTr("Repeat"); tooltip: qsTr("Repeat the gradient")
            target: controls.filter; propname: "wrap"
        }
        CheckBox {
            label: qsTr("Reverse"); tooltip: qsTr("Reverse the gradient")
            target: controls.filter; propname: "reverse"
        }
        CheckBox {
            label: qsTr("Keep Alpha"); tooltip: qsTr("Keep the alpha value from the source layer")
            target: controls.filter; propname: "keepAlpha"
        }
    }
}
