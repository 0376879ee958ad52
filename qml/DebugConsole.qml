import QtQuick 2.15

// The debug console: connector scripts print here, one line per call.
Rectangle {
    id: root
    objectName: "debugConsole"
    width: 500
    height: 300
    color: theme.consoleBackground

    // Older lines go once this many are held.
    readonly property int maxLines: 10000
    readonly property alias lineCount: lines.count
    // Lines not yet in the model: they go in together once per turn of the
    // event loop, so a burst of output costs the view one update.
    property var pending: []

    function appendToConsole(text) {
        if (pending.push(String(text)) === 1)
            Qt.callLater(flush)
    }

    function flush() {
        if (pending.length === 0)
            return
        var batch = pending
        pending = []
        if (batch.length > maxLines)
            batch = batch.slice(batch.length - maxLines)
        var overflow = lines.count + batch.length - maxLines
        if (overflow > 0)
            lines.remove(0, overflow)
        lines.append(batch.map(function (line) { return { "line": line } }))
        view.positionViewAtEnd()
    }

    // The text of line `index` (0 is the oldest held), for inspection.
    function lineAt(index) {
        flush()
        return index >= 0 && index < lines.count ? lines.get(index).line : ""
    }

    Style { id: theme }

    ListModel { id: lines }

    Rectangle {
        id: header
        objectName: "consoleHeader"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: theme.headerHeight
        color: theme.accent

        Text {
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: "Connector output"
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
            font.bold: true
        }
        Text {
            anchors { right: parent.right; rightMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: lines.count + (lines.count === 1 ? " line" : " lines")
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.smallFontSize
        }
    }

    ListView {
        id: view
        objectName: "consoleLines"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom
                  margins: theme.spacing }
        clip: true
        model: lines
        boundsBehavior: Flickable.StopAtBounds
        delegate: Text {
            width: view.width
            text: model.line
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: theme.consoleText
            font.family: theme.monospaceFamily
            font.pixelSize: theme.smallFontSize
        }
    }
}
