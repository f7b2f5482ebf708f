import QtQuick
import Morvanta 1.0
import "../Widgets"

// A new blank document (size, resolution, background) or one made from the clipboard's image. No field
// takes the focus at opening, so Enter accepts the proposal at once.
Item {
    id: page
    width: 400
    height: 200
    property var controller: null
    property string title: qsTr("New Project")
    // The fade between the size controls and the clipboard preview is immediate while the dialog opens.
    property bool animate: false
    readonly property bool fromClipboard: controller ? controller.createFromClipboard : false

    function setController(c) {
        controller = c
        fillChoice.currentItem = c.fillTransparent ? 0 : 1
    }
    Timer { interval: 250; running: true; onTriggered: page.animate = true }

    Item {
        id: sizeControls
        objectName: "sizeControls"
        width: 260
        height: 130
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -10
        opacity: page.fromClipboard ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { enabled: page.animate; NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

        NumericUpDownEntry {
            id: widthEntry
            objectName: "widthEntry"
            width: 142
            label: qsTr("Width")
            labelWidth: 60
            minimum: 0
            maximum: 10000
            decimals: page.controller && page.controller.units === 0 ? 0 : 2
            target: page.controller
            propname: "fieldWidth"
            KeyNavigation.tab: heightEntry
        }
        NumericUpDownEntry {
            id: heightEntry
            objectName: "heightEntry"
            y: 25
            width: 142
            label: qsTr("Height")
            labelWidth: 60
            minimum: 0
            maximum: 10000
            decimals: widthEntry.decimals
            target: page.controller
            propname: "fieldHeight"
            KeyNavigation.tab: dpiEntry
        }
        NumericUpDownEntry {
            id: dpiEntry
            objectName: "dpiEntry"
            y: 50
            width: 142
            label: qsTr("Dpi")
            labelWidth: 60
            minimum: 0
            maximum: 10000
            decimals: 0
            target: page.controller
            propname: "projectDpi"
            KeyNavigation.tab: widthEntry
        }
        ComboBox {
            objectName: "unitsBox"
            x: 150
            width: 75
            height: 22
            model: [qsTr("Pixels"), qsTr("Inches"), qsTr("cm"), qsTr("mm")]
            selected: page.controller ? page.controller.units : 0
            onSelectedChanged: if (page.controller) page.controller.units = selected
        }
        Text {
            id: fillLabel
            y: 70 + 20
            text: qsTr("Fill With:")
            color: "#f0f0f0"
            font.pixelSize: 12
        }
        RadioButtons {
            id: fillChoice
            objectName: "fillChoice"
            x: 70
            y: fillLabel.y - 4
            model: [{ label: qsTr("Transparent") }, { label: qsTr("Solid Color") }]
            onCurrentItemChanged: if (page.controller) page.controller.fillTransparent = currentItem === 0
        }
        ColourButton {
            x: 190
            y: fillChoice.y + 26
            width: 40
            height: 20
            target: page.controller
            propname: "fillCol"
            onButtonClicked: fillChoice.currentItem = 1
        }
    }

    Item {
        id: clipboardPreview
        width: 160
        height: 160
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -10
        opacity: page.fromClipboard ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { enabled: page.animate; NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        ImagePreview {
            objectName: "clipboardPreview"
            anchors.fill: parent
            imageProvider: page.controller ? page.controller.clipboardImage : null
        }
    }

    CheckBox {
        objectName: "fromClipboardCheck"
        x: 10
        anchors.top: page.bottom
        anchors.topMargin: 8
        visible: page.controller ? page.controller.hasClipboardImage : false
        label: qsTr("Create From Clipboard")
        target: page.controller
        propname: "createFromClipboard"
    }

    Column {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        Text {
            objectName: "pixelResText"
            text: qsTr("Pixel Res:  ") + (page.controller ? page.controller.pixelResText : "")
            color: "#f0f0f0"
            font.pixelSize: 10
        }
        Text {
            objectName: "imageSizeText"
            text: qsTr("Image Size:  ") + (page.controller ? page.controller.imageSizeText : "")
            color: "#f0f0f0"
            font.pixelSize: 10
        }
    }
}
