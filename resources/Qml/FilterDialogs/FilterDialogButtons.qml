import QtQuick
import "../Widgets"

// The button bar of a filter dialog: "Show Mask" for selection filters, "Show Preview" except on
// adjustment layers, then "Ok" and "Cancel".
Item {
    id: bar
    width: row.width
    height: row.height
    property var filter: null
    signal okClicked()
    signal cancelClicked()

    function setController(c) { filter = c }

    Row {
        id: row
        spacing: 6
        CheckBox {
            objectName: "showMaskCheck"
            visible: bar.filter ? bar.filter.isSelectionFilter : false
            label: qsTr("Show Mask")
            target: bar.filter
            propname: "showSelectionMask"
            anchors.verticalCenter: parent.verticalCenter
        }
        CheckBox {
            objectName: "showPreviewCheck"
            visible: bar.filter ? bar.filter.isAdjustmentLayer !== true : false
            label: qsTr("Show Preview")
            target: bar.filter
            propname: "showPreview"
            anchors.verticalCenter: parent.verticalCenter
        }
        Item { width: 6; height: 1 }
        Button {
            objectName: "okButton"
            text: qsTr("Ok")
            onClicked: bar.okClicked()
        }
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: bar.cancelClicked()
        }
    }
}
