import QtQuick
import "../Widgets"

// The controller's okText and cancelText, or "Ok" and "Cancel".
Item {
    id: bar
    width: row.width
    height: row.height
    property var controller: null
    signal okClicked()
    signal cancelClicked()

    function setController(c) { controller = c }

    Row {
        id: row
        spacing: 6
        Button {
            objectName: "okButton"
            text: bar.controller && bar.controller.okText ? bar.controller.okText : qsTr("Ok")
            onClicked: bar.okClicked()
        }
        Button {
            objectName: "cancelButton"
            text: bar.controller && bar.controller.cancelText ? bar.controller.cancelText : qsTr("Cancel")
            onClicked: bar.cancelClicked()
        }
    }
}
