import QtQuick
import Morvanta 1.0
import "../Widgets"

// The save dialog: file name, folder, format and the options of that format.
Rectangle {
    id: page
    width: 480
    height: 280
    color: "#404040"
    property var controller: null
    property string title: qsTr("Save Project")
    readonly property var formatNames: [qsTr("Morvanta (*.mvx)"), qsTr("JPeg (*.jpg, *.jpeg)"), qsTr("PNG (*.png)"),
                                         qsTr("TIFF (*.tif, *.tiff)"), qsTr("Targa (*.tga)"), qsTr("BMP (*.bmp)"),
                                         qsTr("DDS (*.dds)")]

    // The suffix the dialog proposed (.mvx), while the name field still ends with it as proposed.
    // A name typed over the selected base name with a suffix of its own (zzz.png before .mvx) is
    // that name: the proposed suffix gives way to it.
    property string proposedSuffix: ""

    function setController(c) {
        controller = c
        selectFormat()
        selectPath()
        // The name field has the keyboard with the base name selected: typing replaces it.
        var name = c ? String(c.filename) : ""
        var dot = name.lastIndexOf(".")
        var base = dot > name.lastIndexOf("/") + 1 ? dot : name.length
        proposedSuffix = name.substring(base)
        nameBox.takeKeyboard(name.lastIndexOf("/") + 1, base)
    }
    // What was typed, the proposed suffix dropped once the name before it has a suffix of its own.
    function typedText(text) {
        if (proposedSuffix === "") return text
        if (!text.endsWith(proposedSuffix)) {
            // The suffix itself was edited: from now on the field holds just what is typed.
            proposedSuffix = ""
            return text
        }
        var head = text.substring(0, text.length - proposedSuffix.length)
        if (!controller.hasOwnSuffix(head)) return text
        proposedSuffix = ""
        return head
    }
    // The seven formats, and while the format shown is none of them (a name whose type no format
    // names) an eighth entry for it. What is shown is the format the name in the field gives, as it is
    // typed, by the rule that takes it: the list always shows what Save and Return write.
    readonly property var formatEntries: controller && controller.typedFormatName
                                         ? formatNames.concat([controller.typedFormatName]) : formatNames
    function selectFormat() {
        if (controller && controller.typedFormat >= 0 && controller.typedFormat <= formatNames.length)
            formatBox.selected = controller.typedFormat
    }
    function selectPath() {
        if (!controller || !controller.recentPaths) return
        for (var i = 0; i < controller.recentPaths.count; ++i)
            if (controller.recentPaths.get(i).name === controller.filepath) { pathBox.selected = i; return }
    }

    Connections {
        target: page.controller
        function onTypedChoiceChanged() { page.selectFormat() }
        // A name taken (the field left, a format chosen, a name browsed) ends the proposal.
        function onFilenameChanged() { page.proposedSuffix = "" }
        function onRecentPathsChanged() { page.selectPath() }
    }

    MouseArea {
        anchors.fill: parent
        onPressed: page.forceActiveFocus()
    }

    Text { x: 12; y: nameBox.y + 5; text: qsTr("Filename"); color: "#f0f0f0"; font.pixelSize: 12 }
    Text { x: 12; y: pathBox.y + 3; text: qsTr("Directory"); color: "#f0f0f0"; font.pixelSize: 12 }
    Text { x: 12; y: formatBox.y + 3; text: qsTr("Format"); color: "#f0f0f0"; font.pixelSize: 12 }

    Column {
        id: fields
        x: 100
        y: 12
        // Above the preview box and the options below it, so an open list takes its own clicks.
        z: 1
        width: 260
        spacing: 8
        TextEditBox {
            id: nameBox
            objectName: "filenameBox"
            width: parent.width
            target: page.controller
            propname: "filename"
            // The field shows what is typed, also a name left empty (which is not taken).
            text: page.controller ? page.controller.typedName : ""
            // Return saves what the dialog shows: the name is taken as the dialog closes. An empty or
            // blank name is never taken: Return then does nothing and the field keeps the focus.
            returnTakesAndPasses: true
            returnRefused: page.controller ? !page.controller.canSave : false
            // The list shows the format the name being typed chooses, as taking it will.
            onTyping: function(text) { if (page.controller) page.controller.typedName = page.typedText(text) }
        }
        ComboBox {
            id: pathBox
            objectName: "directoryBox"
            width: parent.width
            model: page.controller ? page.controller.recentPaths : null
            tooltip: page.controller ? page.controller.filepath : ""
            onSelectedChanged: {
                if (!page.controller || !page.controller.recentPaths) return
                var e = page.controller.recentPaths.get(selected)
                if (e && e.name !== page.controller.filepath) page.controller.filepath = e.name
            }
        }
        ComboBox {
            id: formatBox
            objectName: "formatBox"
            width: parent.width
            model: page.formatEntries
            // Every choice goes to the controller, the entry already shown too: the name takes its suffix.
            onActivated: function(index) { if (page.controller) page.controller.format = index }
        }
    }
    Button {
        objectName: "browseButton"
        x: fields.x + fields.width + 10
        y: fields.y + pathBox.y
        width: 90
        text: qsTr("Browse...")
        onClicked: if (page.controller) page.controller.browseFilename()
    }

    Item {
        id: previewBox
        x: 12
        y: fields.y + fields.height + 16
        width: 200
        height: 160
        BorderImage {
            anchors.fill: parent
            anchors.margins: -14
            border { left: 18; top: 18; right: 18; bottom: 18 }
            source: "../Images/DropShadow.png"
        }
        Rectangle {
            anchors.fill: parent
            color: "#303030"
        }
        ImagePreview {
            objectName: "savePreview"
            anchors.fill: parent
            imageProvider: project ? project.preview : null
        }
    }

    // The options of the format the list shows, however it came to show it (chosen, typed, browsed).
    Column {
        x: previewBox.x + previewBox.width + 12
        y: previewBox.y
        spacing: 10
        move: Transition { NumberAnimation { properties: "y"; duration: 150; easing.type: Easing.InOutQuad } }
        SliderUpDown {
            objectName: "qualitySlider"
            width: 240
            label: qsTr("Quality")
            target: page.controller
            propname: "quality"
            minimum: 0
            maximum: 100
            suffix: "%"
            property bool shown: page.controller ? page.controller.showsQualityControl(formatBox.selected) : false
            opacity: shown ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                SequentialAnimation { PauseAnimation { duration: 150 } NumberAnimation { duration: 150; easing.type: Easing.InQuad } }
            }
        }
        CheckBox {
            objectName: "compressCheck"
            label: qsTr("Compress")
            target: page.controller
            propname: "compressed"
            property bool shown: page.controller ? page.controller.showsCompressionControl(formatBox.selected) : false
            opacity: shown ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                SequentialAnimation { PauseAnimation { duration: 150 } NumberAnimation { duration: 150; easing.type: Easing.InQuad } }
            }
        }
        CheckBox {
            objectName: "alphaCheck"
            label: qsTr("Save Alpha")
            target: page.controller
            propname: "storeAlpha"
            property bool shown: page.controller ? page.controller.showsAlphaControl(formatBox.selected) : false
            opacity: shown ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                SequentialAnimation { PauseAnimation { duration: 150 } NumberAnimation { duration: 150; easing.type: Easing.InQuad } }
            }
        }
    }
}
