import QtQuick 2.15

// Colours, fonts and spacing shared by every window; each window makes one
// ("Style { id: theme }": not "style", which Text has as a property of its own).
QtObject {
    readonly property color accent: "#e0592a"
    readonly property color accentText: "#ffffff"
    readonly property color background: "#f4f4f2"
    readonly property color panel: "#ffffff"
    readonly property color text: "#202124"
    readonly property color mutedText: "#5f6368"
    readonly property color consoleBackground: "#1e1f22"
    readonly property color consoleText: "#e8e8e8"

    readonly property string fontFamily: "DejaVu Sans"
    readonly property string monospaceFamily: "DejaVu Sans Mono"
    readonly property int fontSize: 13
    readonly property int smallFontSize: 11

    readonly property int spacing: 8
    readonly property int margin: 12
    readonly property int headerHeight: 32
}
