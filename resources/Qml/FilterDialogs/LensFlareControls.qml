import QtQuick
import Morvanta 1.0
import "../Widgets"

// Lens flare: a page of look thumbnails (a click picks one) with the overall opacity, and an advanced
// page of every component's strength, size and colour. The light position is set on the image.
Item {
    id: controls
    width: 430
    height: 340
    property variant filter
    property string title: qsTr("Lens Flare")
    property bool advanced: false
    readonly property int count: filter && filter.presets ? filter.presets.count : 0
    readonly property int perPage: 9
    property int page: 0

    function setController(controller) { filter = controller }

    component Percent: SliderUpDown {
        width: 200; target: controls.filter
        minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
    }
    component ColourRow: Row {
        property alias propname: button.propname
        property alias label: caption.text
        spacing: 8
        ColourButton { id: button; width: 50; height: 20; target: controls.filter }
        Text { id: caption; color: "#e0e0e0"; anchors.verticalCenter: parent.verticalCenter }
    }

    Item {
        id: presetPage
        width: controls.width
        height: controls.height - 20
        opacity: controls.advanced ? 0 : 1
        x: controls.advanced ? -160 : 0
        visible: opacity > 0
        Behavior on opacity { SequentialAnimation { PauseAnimation { duration: 150 } NumberAnimation { duration: 150; easing.type: Easing.InQuad } } }
        Behavior on x { SequentialAnimation { PauseAnimation { duration: 150 } NumberAnimation { duration: 150; easing.type: Easing.InQuad } } }

        Repeater {
            model: Math.max(0, Math.min(controls.perPage, controls.count - controls.page * controls.perPage))
            Item {
                id: cell
                readonly property int look: controls.page * controls.perPage + index
                readonly property bool selected: controls.filter && controls.filter.presetIdx === look
                objectName: "flareThumbnail" + look
                x: 8 + 144 * (index % 3)
                y: 8 + 96 * Math.floor(index / 3)
                width: 128
                height: 80
                Item {
                    width: 128
                    height: 80
                    y: cell.selected ? -4 : 0
                    Behavior on y { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
                    BorderImage {
                        anchors.fill: parent
                        anchors.margins: -14
                        border { left: 18; top: 18; right: 18; bottom: 18 }
                        source: "../Images/DropShadow.png"
                    }
                    BorderImage {
                        anchors.fill: parent
                        anchors.margins: -14
                        border { left: 18; top: 18; right: 18; bottom: 18 }
                        source: "../Images/DropShadowSelected.png"
                        opacity: cell.selected ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                    }
                    ImagePreview {
                        anchors.fill: parent
                        imageProvider: controls.filter && controls.filter.presets ? controls.filter.presets.get(cell.look) : null
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (controls.filter) controls.filter.presetIdx = cell.look
                }
            }
        }
        SliderUpDown {
            x: 8
            y: presetPage.height - 30
            width: 250
            label: qsTr("Opacity"); target: controls.filter; propname: "globalOpacity"
            minimum: 0; maximum: 100; suffix: "%"; scaleFactor: 0.01; decimals: 0
        }
        Button {
            x: presetPage.width - width - 8
            y: presetPage.height - 30
            text: qsTr("Customize...")
            onClicked: controls.advanced = true
        }
    }

    Item {
        id: advancedPage
        width: controls.width
        height: controls.height - 20
        opacity: controls.advanced ? 1 : 0
        x: controls.advanced ? 0 : 160
        visible: opacity > 0
        Behavior on opacity { SequentialAnimation { PauseAnimation { duration: 150 } NumberAnimation { duration: 150; easing.type: Easing.InQuad } } }
        Behavior on x { SequentialAnimation { PauseAnimation { duration: 150 } NumberAnimation { duration: 150; easing.type: Easing.InQuad } } }

        Column {
            x: 4
            spacing: 4
            Percent { label: qsTr("Glow Strength"); propname: "glowStrength" }
            Percent { label: qsTr("Glow Size"); propname: "glowSize" }
            ColourRow { label: qsTr("Glow Color"); propname: "glowCol" }
            Percent { label: qsTr("Sparkle Strength"); propname: "sparkleStrength" }
            Percent { label: qsTr("Sparkle Size"); propname: "sparkleSize" }
            Percent { label: qsTr("Sparkle Density"); propname: "sparkleDensity" }
            ColourRow { label: qsTr("Sparkle Color"); propname: "sparkleCol" }
        }
        Column {
            x: 222
            spacing: 4
            Percent { label: qsTr("Streak Strength"); propname: "streakStrength" }
            Percent { label: qsTr("Streak Size"); propname: "streakSize" }
            Percent { label: qsTr("Streak Height"); propname: "streakHeight" }
            ColourRow { label: qsTr("Streak Color"); propname: "streakCol" }
            Percent { label: qsTr("Iris Strength"); propname: "irisStrength" }
            Percent { label: qsTr("Iris Size"); propname: "irisSize" }
            Percent { label: qsTr("Iris Density"); propname: "irisDensity" }
            ColourRow { label: qsTr("Iris Color"); propname: "irisCol" }
        }
        Button {
            x: 8
            y: advancedPage.height - 30
            text: qsTr("Back")
            onClicked: controls.advanced = false
        }
    }

    Text {
        y: controls.height - 16
        width: controls.width
        horizontalAlignment: Text.AlignHCenter
        color: "#c0c0c0"
        text: qsTr("Click on the image to set the light position")
    }
}
