import QtQuick 2.15

// The echo line with backspace and enter, and the five rows of keys. Every
// key hands its word to keyboardModel.processInput.
Item {
    id: keyboard

    // True while the arm moves: no key starts a press meanwhile.
    property bool pointerMoving: false
    readonly property bool uppercase: keyboardModel.isUppercase

    width: 445
    height: 285

    function type(word) {
        keyboardModel.processInput(word);
    }

    Rectangle {
        id: echo
        width: 310
        height: 55
        color: "#ffffff"
        clip: true

        Text {
            id: echoText
            anchors.verticalCenter: parent.verticalCenter
            x: Math.min(10, echo.width - 14 - contentWidth)
            text: keyboardModel.displayText
            color: "#131d28"
            font.family: "DejaVu Sans"
            font.pixelSize: 30
            font.bold: true
        }

        Rectangle {
            id: cursor
            x: echoText.x + echoText.contentWidth + 1
            anchors.verticalCenter: parent.verticalCenter
            width: 2
            height: 34
            color: "#131d28"
            SequentialAnimation on opacity {
                loops: Animation.Infinite
                PropertyAction { value: 1 }
                PauseAnimation { duration: 530 }
                PropertyAction { value: 0 }
                PauseAnimation { duration: 530 }
            }
        }
    }

    KeyboardButton {
        x: echo.width + 5
        width: 45
        height: 55
        command: "backspace"
        iconSource: "assets/icons/keyboard/keyboard-del-selected.png"
        repeatable: true
        hoverScale: 1.18
        pointerMoving: keyboard.pointerMoving
        onClicked: keyboard.type(word)
    }

    KeyboardButton {
        x: echo.width + 5 + 45 + 5
        width: 80
        height: 55
        caption: "enter"
        command: "return"
        hoverScale: 1.18
        pointerMoving: keyboard.pointerMoving
        onClicked: keyboard.type(word)
    }

    Column {
        y: echo.height + 10
        spacing: 5

        Row {
            spacing: 5
            Repeater {
                model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0"]
                KeyboardButton {
                    caption: modelData
                    uppercase: keyboard.uppercase
                    pointerMoving: keyboard.pointerMoving
                    onClicked: keyboard.type(word)
                }
            }
        }

        Row {
            spacing: 5
            Repeater {
                model: ["q", "w", "e", "r", "t", "y", "u", "i", "o", "p"]
                KeyboardButton {
                    caption: modelData
                    uppercase: keyboard.uppercase
                    pointerMoving: keyboard.pointerMoving
                    onClicked: keyboard.type(word)
                }
            }
        }

        Row {
            x: 28
            spacing: 5
            Repeater {
                model: ["a", "s", "d", "f", "g", "h", "j", "k", "l"]
                KeyboardButton {
                    caption: modelData
                    uppercase: keyboard.uppercase
                    pointerMoving: keyboard.pointerMoving
                    onClicked: keyboard.type(word)
                }
            }
        }

        Row {
            spacing: 5
            KeyboardButton {
                objectName: "shiftKey"
                width: 85
                command: "shift"
                iconSource: "assets/icons/keyboard/keyboard-shift-selected.png"
                highlighted: keyboard.uppercase
                hoverScale: 1.3
                pointerMoving: keyboard.pointerMoving
                onClicked: keyboard.type(word)
            }
            Repeater {
                model: [["z", ""], ["x", ""], ["c", ""], ["v", ""], ["b", ""], ["n", ""], ["m", ""], ["-", "minus"]]
                KeyboardButton {
                    caption: modelData[0]
                    command: modelData[1]
                    uppercase: keyboard.uppercase
                    pointerMoving: keyboard.pointerMoving
                    onClicked: keyboard.type(word)
                }
            }
        }

        Row {
            spacing: 5
            Repeater {
                model: [["/", "forwardslash", 40], ["@", "atsign", 40], ["space", "", 220], [".", "period", 40],
                        ["=", "equal", 40], ["?", "question", 40]]
                KeyboardButton {
                    caption: modelData[0]
                    command: modelData[1]
                    width: modelData[2]
                    hoverScale: width > 40 ? 1.18 : 1.45
                    uppercase: keyboard.uppercase
                    pointerMoving: keyboard.pointerMoving
                    onClicked: keyboard.type(word)
                }
            }
        }
    }
}
