import QtQuick

// The sliding colour panel of the tool controls: writes the chosen colour to target[propname]
// (without history) while the target has that property; closes when it loses the focus (a focus
// scope, so a press on its own controls keeps it open). A target colour that is not set (an invalid
// colour) is shown as `unsetColour`, the colour the target then works with.
FocusScope {
    id: panel
    width: 230
    height: 360
    property bool isVisible: false
    property var target: null
    property string propname: ""
    property color unsetColour: "black"
    property bool loading: false
    opacity: isVisible ? 1 : 0
    visible: opacity > 0
    clip: true
    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }

    function targetColour() {
        var c = target && propname ? target[propname] : undefined
        return c !== undefined && c !== null && c.valid ? c : unsetColour
    }
    function toggleVisible() {
        if (opacity < 0.5 && target && propname) setColour(targetColour())
        toggle.toggleVisible()
    }
    // Shows a colour without writing it to the target.
    function setColour(col) {
        loading = true
        controls.setColour(col)
        loading = false
    }

    VisibilityToggle {
        id: toggle
        owner: panel
    }

    Item {
        id: content
        width: parent.width
        height: parent.height
        y: panel.isVisible ? 0 : 60
        Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }

        BorderImage {
            anchors.fill: parent
            anchors.leftMargin: -14
            anchors.rightMargin: -14
            anchors.topMargin: -14
            border { left: 18; top: 18; right: 18; bottom: 18 }
            source: "../Images/DropShadow3Side.png"
        }
        Rectangle {
            anchors.fill: parent
            color: "#404040"
            opacity: 0.85
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: function(wheel) { wheel.accepted = true }
        }
        ColourControls {
            id: controls
            objectName: "colourControls"
            anchors.top: parent.top
            anchors.topMargin: 4
            anchors.horizontalCenter: parent.horizontalCenter
            onColourChanged: function(colour) {
                if (!panel.loading && panel.target && panel.propname && panel.target[panel.propname] !== undefined)
                    app.setNoUndo(panel.target, panel.propname, colour)
            }
        }
    }
}
