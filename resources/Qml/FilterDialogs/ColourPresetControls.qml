import QtQuick
import Morvanta 1.0
import "../Widgets"

// One-click looks: pages of three by three thumbnails, a click or the arrow keys pick one; blend and
// vignette below.
Item {
    id: controls
    width: 430
    height: 380
    property variant filter
    property string title: filter ? filter.name : ""
    readonly property int count: filter ? filter.presetNames.length : 0
    readonly property int perPage: 9
    property int page: 0

    function setController(controller) { filter = controller }
    function select(i) {
        if (!filter || count === 0) return
        i = Math.max(0, Math.min(count - 1, i))
        app.setNoUndo(filter, "presetIdx", i)
        page = Math.floor(i / perPage)
    }

    focus: true
    Component.onCompleted: forceActiveFocus()
    Keys.onPressed: function(event) {
        // Other keys (Return, Escape) go on to the dialog.
        event.accepted = false
        if (!filter) return
        var step = 0
        if (event.key === Qt.Key_Left) step = -1
        else if (event.key === Qt.Key_Right) step = 1
        else if (event.key === Qt.Key_Up) step = -3
        else if (event.key === Qt.Key_Down) step = 3
        if (step === 0) return
        select(filter.presetIdx + step)
        event.accepted = true
    }
    // The page follows the selected look.
    readonly property int selectedLook: filter ? filter.presetIdx : -1
    onSelectedLookChanged: if (selectedLook >= 0) page = Math.floor(selectedLook / perPage)

    Grid {
        id: grid
        x: 7
        y: 8
        columns: 3
        spacing: 16
        Repeater {
            model: Math.max(0, Math.min(controls.perPage, controls.count - controls.page * controls.perPage))
            Item {
                id: cell
                readonly property int look: controls.page * controls.perPage + index
                readonly property bool selected: controls.filter && controls.filter.presetIdx === look
                width: 128
                height: 85
                // The look's thumbnail, lifted and framed brighter when it is the selected one.
                Rectangle {
                    objectName: "lookThumbnail"
                    y: cell.selected ? -4 : 0
                    width: 128
                    height: 85
                    color: "#303030"
                    ImagePreview {
                        anchors.fill: parent
                        imageProvider: controls.filter ? controls.filter.presets.get(cell.look) : null
                        tooltip: controls.filter ? controls.filter.presetNames[cell.look] : ""
                    }
                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.width: cell.selected ? 2 : 1
                        border.color: cell.selected ? "#e0e0e0" : "#707070"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        controls.forceActiveFocus()
                        controls.select(cell.look)
                    }
                }
            }
        }
    }
    PageSwitcher {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8 + 3 * 85 + 2 * 16 + 8
        numPages: Math.ceil(controls.count / controls.perPage)
        currentPage: controls.page
        onCurrentPageChanged: controls.page = currentPage
    }
    Column {
        y: 330
        spacing: 4
        SliderUpDown {
            width: controls.width
            label: qsTr("Blend")
            target: controls.filter
            propname: "blendAmount"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
        SliderUpDown {
            width: controls.width
            label: qsTr("Vignette")
            target: controls.filter
            propname: "vignette"
            minimum: 0
            maximum: 100
            scaleFactor: 0.01
            suffix: "%"
        }
    }
}
