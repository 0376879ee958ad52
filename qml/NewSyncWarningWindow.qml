import QtQuick 2.15
import QtQuick.Controls 2.15

// Tells the user once that Vav syncs with a new gesture. The window reaches
// these two signals by name.
Rectangle {
    id: root
    objectName: "newSyncWarning"
    width: 420
    height: 300
    color: theme.background

    signal guideButtonClicked()
    signal supportButtonClicked()

    Style { id: theme }

    Rectangle {
        id: picture
        anchors { left: parent.left; leftMargin: theme.margin * 2; top: parent.top; topMargin: theme.margin * 2 }
        width: 96
        height: 96
        radius: 48
        color: theme.accent
        Image {
            anchors.centerIn: parent
            source: "assets/overlay/wave-right.png"
            width: 72
            height: 72
        }
    }

    Column {
        anchors { left: picture.right; leftMargin: theme.margin * 2; right: parent.right; rightMargin: theme.margin * 2
                  top: picture.top }
        spacing: theme.spacing
        Text {
            width: parent.width
            text: "Vav syncs with a new gesture"
            wrapMode: Text.WordWrap
            color: theme.text
            font.family: theme.fontFamily
            font.pixelSize: 17
            font.bold: true
        }
        Text {
            width: parent.width
            text: "Sync your armband with a wave out: relax your arm, then wave your hand outward until Vav "
                  + "vibrates. The getting-started guide shows you how."
            wrapMode: Text.WordWrap
            color: theme.mutedText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
            lineHeight: 1.2
        }
    }

    Row {
        anchors { right: parent.right; rightMargin: theme.margin * 2; bottom: parent.bottom; bottomMargin: theme.margin * 2 }
        spacing: theme.spacing
        Button {
            objectName: "supportButton"
            text: "Get help"
            flat: true
            onClicked: root.supportButtonClicked()
        }
        Button {
            objectName: "guideButton"
            text: "Show me how"
            highlighted: true
            onClicked: root.guideButtonClicked()
        }
    }
}
