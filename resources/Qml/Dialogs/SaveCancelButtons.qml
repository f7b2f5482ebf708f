import QtQuick
import "../Widgets"

// "Save" (accept) and "Cancel" (reject).
Item {
    id: bar
    width: row.width
    height: row.height
    signal okClicked()
    signal cancelClicked()

    function setController(c) {}

    Row {
        id: row
        spacing: 6
        Button {
            objectName: "saveButton"
            text: qsTr("Save")
            onClicked: bar.okClicked()
        }
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: bar.cancelClicked()
        }
    }
}
