import QtQuick

Rectangle {
    id: box
    width: 100
    height: 25
    color: "#707070"
    property var target: null
    property string propname: ""
    property string text: target && propname ? String(target[propname]) : ""
    property string tooltip: ""
    signal valueEdited()
    // Each change the user makes to the text, before it is taken.
    signal typing(string text)
    // Return and Enter also go on to the dialog around the box (which takes them as its default button),
    // after the text is taken.
    property bool returnTakesAndPasses: false
    // While set, Return and Enter do nothing: the text is neither taken nor passed on.
    property bool returnRefused: false

    // Gives the box the keyboard with the characters from `from` to `to` selected, so that typing
    // replaces them.
    function takeKeyboard(from, to) {
        input.forceActiveFocus()
        input.select(from, to)
    }

    function returnKey(event) {
        event.accepted = box.returnRefused || !box.returnTakesAndPasses
        if (!box.returnRefused) box.forceActiveFocus()
    }

    BorderImage {
        anchors.fill: parent
        border { left: 8; top: 8; right: 8; bottom: 8 }
        source: "../Images/InnerShadow.png"
    }
    TextInput {
        id: input
        objectName: "input"
        anchors.fill: parent
        // Room for a whole line of text inside the 25-pixel box: clipped to less, the glyphs lose their tops.
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 3
        anchors.bottomMargin: 3
        verticalAlignment: TextInput.AlignVCenter
        text: box.text
        color: "#f0f0f0"
        selectionColor: "#404040"
        selectByMouse: true
        clip: true
        font.pixelSize: 12
        onTextEdited: box.typing(text)
        // Return, Enter and Tab take what was typed, as leaving the box does.
        Keys.onReturnPressed: function(event) { box.returnKey(event) }
        Keys.onEnterPressed: function(event) { box.returnKey(event) }
        Keys.onTabPressed: function(event) { box.forceActiveFocus(); event.accepted = true }
        onActiveFocusChanged: {
            if (box.target && box.propname && text !== String(box.target[box.propname])) {
                app.setNoUndo(box.target, box.propname, text)
                // The box shows what the target kept, which may differ from what was typed.
                text = Qt.binding(function() { return box.text })
                box.valueEdited()
            }
        }
    }
}
