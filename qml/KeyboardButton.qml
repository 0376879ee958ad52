import QtQuick 2.15

// One key of the on-screen keyboard. It is pressed by dwelling: the armband
// pointer hovers it (the window's synthesised moves) and, unless the arm is
// still moving, a dwell starts; when it runs out the key clicks once. The
// pointer must leave the key before it can press it again, except for a
// repeatable key, which offers another press 800 ms after each one.
Item {
    id: key

    property string caption: ""
    // The word the key sends; its caption when empty. Captions are lower case
    // and are sent as such even while shown upper case.
    property string command: ""
    property url iconSource: ""
    property bool repeatable: false
    property bool uppercase: false
    property bool highlighted: false
    property bool pointerMoving: false
    property real hoverScale: 1.45
    property int fontSize: 17

    readonly property string word: command !== "" ? command : caption
    readonly property bool dwelling: dwell.running
    property bool pressAvailable: true
    property real progress: 0

    signal clicked(string word)

    width: 40
    height: 40
    z: dwelling ? 2 : 0
    scale: dwelling ? hoverScale : 1.0
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    function evaluate() {
        if (!area.containsMouse) {
            dwell.stop();
            fill.stop();
            repeatDelay.stop();
            progress = 0;
            pressAvailable = true;
            return;
        }
        if (!pointerMoving && !dwell.running && pressAvailable) {
            progress = 0;
            dwell.start();
            fill.restart();
        }
    }

    onPointerMovingChanged: evaluate()

    Timer {
        id: dwell
        interval: 500
        onTriggered: {
            key.pressAvailable = false;
            key.progress = 0;
            key.clicked(key.word);
            if (key.repeatable)
                repeatDelay.start();
        }
    }

    Timer {
        id: repeatDelay
        interval: 800
        onTriggered: {
            key.pressAvailable = true;
            key.evaluate();
        }
    }

    NumberAnimation {
        id: fill
        target: key
        property: "progress"
        from: 0
        to: 1
        duration: dwell.interval
    }

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 4
        color: key.highlighted ? "#697a7d" : (key.dwelling ? "#44596b" : "#26323d")
        border.width: key.dwelling ? 2 : 0
        border.color: "#f13649"
    }

    Row {
        anchors.centerIn: parent
        spacing: 8

        Image {
            visible: key.iconSource != ""
            source: key.iconSource
            sourceSize.width: 20
            sourceSize.height: 20
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
        }

        Text {
            visible: text !== ""
            text: key.iconSource != "" && key.caption.length <= 1 ? ""
                : (key.uppercase && key.caption.length === 1 ? key.caption.toUpperCase() : key.caption)
            color: "#ffffff"
            font.family: "DejaVu Sans"
            font.pixelSize: key.caption.length === 1 ? key.fontSize : 12
            font.bold: key.caption.length > 1
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // Dwell progress: three dots along the bottom fill in turn.
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 3
        spacing: 3
        visible: key.dwelling
        Repeater {
            model: 3
            Rectangle {
                width: 4
                height: 4
                radius: 2
                color: key.progress >= (index + 1) / 3 ? "#f13649" : "#8a999c"
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onContainsMouseChanged: key.evaluate()
    }
}
