import QtQuick

// A brush parameter: an up-down slider bound to target[propname] and, unless showPressureToggle is
// false, a toggle that switches the parameter's controller (propname + "Control") between Constant
// and Pressure. The toggle acts only when the target has such a controller.
Item {
    id: param
    property var target: null
    property string propname: ""
    property real minimum: 0
    property real maximum: 100
    property real sliderMid: (maximum - minimum) / 2
    property real scaleFactor: 1
    property int decimals: 0
    property string label: ""
    property string suffix: ""
    property bool showPressureToggle: true
    readonly property string controlName: propname + "Control"
    readonly property bool hasControl: target !== null && target !== undefined && target[controlName] !== undefined
    readonly property bool pressureOn: hasControl && target[controlName] === 1
    height: 22

    SliderUpDown {
        id: slider
        anchors.left: parent.left
        anchors.right: toggle.visible ? toggle.left : parent.right
        anchors.rightMargin: toggle.visible ? 4 : 0
        height: 22
        target: param.target
        propname: param.propname
        minimum: param.minimum
        maximum: param.maximum
        sliderMid: param.sliderMid
        scaleFactor: param.scaleFactor
        decimals: param.decimals
        label: param.label
        suffix: param.suffix
    }
    IconButton {
        id: toggle
        anchors.right: parent.right
        width: 22
        height: 22
        visible: param.showPressureToggle
        isChecked: param.pressureOn
        unselectedImage: "../Images/Icons/Pressure.png"
        selectedImage: "../Images/Icons/PressureSelected.png"
        tooltip: qsTr("Enable Pressure Sensitivity Control")
        onClicked: {
            if (!param.hasControl) return
            var current = param.target[param.controlName]
            app.setNoUndo(param.target, param.controlName, current === 0 ? 1 : 0)
        }
    }
}
