import QtQuick 2.15

// The on-screen keyboard: a drag bar and a close key over the keyboard, and
// the armband's pointer dot over everything. The window moves the dot and
// hovers what lies under it; keys press themselves by dwelling.
Rectangle {
    id: root

    signal closeWindow()
    signal dragBarHoverStateChanged(bool hovered)

    readonly property int sideMargin: 40

    width: 525
    height: 427
    color: "#bb131d28"
    border.width: dragBar.isDragging ? 2 : 0
    border.color: theme.accent

    Style { id: theme }

    Rectangle {
        id: dragBar
        objectName: "dragBar"

        property bool isDragging: false
        readonly property bool engaged: dragArea.containsMouse || isDragging

        x: root.sideMargin
        y: 40
        width: 186
        height: 42
        radius: 4
        color: engaged ? "#44596b" : "#26323d"

        Row {
            anchors.centerIn: parent
            spacing: 8
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                sourceSize.width: 20
                sourceSize.height: 20
                source: dragBar.engaged ? "assets/icons/keyboard/icon-drag-fist.png"
                                        : "assets/icons/keyboard/icon-drag.png"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: dragBar.engaged ? "HOLD FIST TO DRAG" : "DRAG KEYBOARD"
                color: "#ffffff"
                font.family: theme.fontFamily
                font.pixelSize: 12
                font.bold: true
            }
        }

        MouseArea {
            id: dragArea
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            onContainsMouseChanged: root.dragBarHoverStateChanged(containsMouse)
        }
    }

    KeyboardButton {
        x: root.width - root.sideMargin - width
        y: 40
        width: 186
        height: 42
        caption: "CLOSE KEYBOARD"
        iconSource: "assets/icons/keyboard/icon-close.png"
        hoverScale: 1.1
        pointerMoving: keyboard.pointerMoving
        onClicked: root.closeWindow()
    }

    Keyboard {
        id: keyboard
        objectName: "keyboard"
        x: root.sideMargin
        y: dragBar.y + dragBar.height + 20
    }

    Rectangle {
        objectName: "pointerDot"
        width: 10
        height: 10
        radius: 5
        color: "#f13649"
        visible: false
        z: 10
    }
}
