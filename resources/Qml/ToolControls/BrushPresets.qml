import QtQuick
import Morvanta 1.0
import "../Widgets"

// The presets page: one grid of sample strokes per preset page, a page switcher below; a click on a
// tile applies that preset to the current brush tool.
Item {
    id: presets
    property var manager: app.brushPresetManager
    property int currentPage: switcher.currentPage
    clip: true

    Row {
        id: strip
        x: -presets.currentPage * presets.width
        Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Repeater {
            model: presets.manager ? presets.manager.pages : null
            Item {
                width: presets.width
                height: presets.height - 32
                property var page: model.item
                Flow {
                    anchors.fill: parent
                    anchors.leftMargin: 9
                    anchors.rightMargin: 9
                    anchors.topMargin: 9
                    spacing: 8
                    Repeater {
                        model: page ? page.presets : null
                        Item {
                            width: 70
                            height: 70
                            property var preset: model.item
                            BrushPreview {
                                anchors.fill: parent
                                brush: preset ? preset.settings : null
                            }
                            Text {
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                anchors.margins: 4
                                text: preset ? Math.round(preset.size) : ""
                                font.pixelSize: 10
                                color: "#202020"
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: app.setBrushPreset(preset)
                            }
                        }
                    }
                }
            }
        }
    }
    PageSwitcher {
        id: switcher
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        numPages: presets.manager ? presets.manager.pages.count : 0
    }
}
