import QtQuick 2.15

// A small window scene with state of its own, for the window framework tests.
Rectangle {
    id: root
    width: 320
    height: 200
    color: theme.background

    property int clicks: 0

    Style { id: theme }

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: theme.headerHeight
        color: theme.accent
    }
    Text {
        anchors.centerIn: parent
        text: "Clicks: " + root.clicks
        color: theme.text
        font.family: theme.fontFamily
        font.pixelSize: theme.fontSize
    }
}
