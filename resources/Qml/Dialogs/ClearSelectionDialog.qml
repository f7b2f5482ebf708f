import QtQuick
import "../Widgets"

// Fill Selection: fill the selected pixels with transparency or a solid colour.
Item {
    id: page
    width: 300
    height: 140
    property var controller: null
    property string title: qsTr("Clear Selection")

    function setController(c) {
        controller = c
        choice.currentItem = c.fillTransparent ? 0 : 1
    }

    Column {
        id: column
        x: 20
        y: 10
        spacing: 8
        Text {
            text: qsTr("Fill Selection With:")
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        RadioButtons {
            id: choice
            objectName: "fillChoice"
            model: [{ label: qsTr("Transparent") }, { label: qsTr("Solid Color") }]
            onCurrentItemChanged: if (page.controller) page.controller.fillTransparent = currentItem === 0
        }
    }
    ColourButton {
        objectName: "fillColourButton"
        x: 160
        y: column.y + 40
        target: page.controller
        propname: "fillCol"
        onButtonClicked: choice.currentItem = 1
    }
}
