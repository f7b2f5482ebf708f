import QtQuick
import "../Widgets"

// "Save" (accept), "Discard" (discard) and "Cancel" (reject).
Item {
    id: bar
    width: row.width
    height: row.height
    signal okClicked()
    signal discardClicked()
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
            objectName: "discardButton"
            text: qsTr("Discard")
            onClicked: bar.discardClicked()
        }
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: bar.cancelClicked()
        }
    }
}
