import QtQuick
import "../Widgets"

// "Save" (accept) and "Cancel" (reject). Save is greyed out and does nothing while the name field
// holds no name.
Item {
    id: bar
    property var controller: null
    width: row.width
    height: row.height
    signal okClicked()
    signal cancelClicked()

    function setController(c) { controller = c }

    Row {
        id: row
        spacing: 6
        Button {
            objectName: "saveButton"
            text: qsTr("Save")
            enabled: !bar.controller || bar.controller.canSave === undefined || bar.controller.canSave
            opacity: enabled ? 1 : 0.4
            onClicked: if (enabled) bar.okClicked()
        }
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: bar.cancelClicked()
        }
    }
}
