import QtQuick

Rectangle {
    id: button
    width: 50
    height: 30
    property var target: null
    property string propname: ""
    signal buttonClicked()
    signal colourChanged()
    color: target && propname ? target[propname] : "black"
    border.color: "black"
    border.width: 1

    MouseArea {
        anchors.fill: parent
        onClicked: {
            button.buttonClicked()
            if (!button.target || !button.propname) return
            var before = String(button.target[button.propname])
            app.pickColourFromDialog(button.target, button.propname)
            if (String(button.target[button.propname]) !== before) button.colourChanged()
        }
    }
}
