import QtQuick
import "../Widgets"

// One button: the controller's okText, or "Ok".
Item {
    id: bar
    width: okButton.width
    height: okButton.height
    property var controller: null
    signal okClicked()

    function setController(c) { controller = c }

    Button {
        id: okButton
        objectName: "okButton"
        text: bar.controller && bar.controller.okText ? bar.controller.okText : qsTr("Ok")
        onClicked: bar.okClicked()
    }
}
