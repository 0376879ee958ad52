import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The application manager: the built-in apps and the installed connectors,
// each with its switch, and the connector operations.
Rectangle {
    id: root
    objectName: "controlSchemesWindow"
    width: 505
    height: 505
    color: theme.background

    Style { id: theme }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: theme.headerHeight
        color: theme.accent

        Text {
            objectName: "managerHeader"
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: "Application Manager"
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
            font.bold: true
        }
    }

    Flickable {
        id: page
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: footer.top }
        contentHeight: content.implicitHeight + 2 * theme.margin
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: theme.margin
            y: theme.margin
            width: page.width - 2 * theme.margin
            spacing: theme.spacing

            Text {
                text: "Built-in apps"
                color: theme.mutedText
                font.family: theme.fontFamily
                font.pixelSize: theme.smallFontSize
                font.bold: true
            }

            Repeater {
                model: embeddedAgentModel
                delegate: Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 52
                    radius: 4
                    color: theme.panel

                    Image {
                        id: agentIcon
                        anchors { left: parent.left; leftMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                        width: 36
                        height: 36
                        source: model.userEnabled ? model.iconSource : model.inactiveIconSource
                        sourceSize: Qt.size(36, 36)
                    }
                    Text {
                        anchors { left: agentIcon.right; leftMargin: theme.spacing; right: openButton.left
                                  verticalCenter: parent.verticalCenter }
                        text: model.name + (model.isActive ? "  (active)" : "")
                        elide: Text.ElideRight
                        color: theme.text
                        font.family: theme.fontFamily
                        font.pixelSize: theme.fontSize
                    }
                    Button {
                        id: openButton
                        objectName: "embeddedOpen" + index
                        anchors { right: embeddedSwitch.left; rightMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                        visible: model.hasOpenAction
                        text: "Open"
                        onClicked: embeddedAgentModel.doOpenActionAtIndex(index)
                    }
                    Switch {
                        id: embeddedSwitch
                        objectName: "embeddedSwitch" + index
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        checked: model.userEnabled
                        onToggled: embeddedAgentModel.setUserEnabled(index, checked)
                    }
                }
            }

            Text {
                Layout.topMargin: theme.spacing
                text: "Connectors"
                color: theme.mutedText
                font.family: theme.fontFamily
                font.pixelSize: theme.smallFontSize
                font.bold: true
            }

            Text {
                visible: connectorRows.count === 0
                Layout.fillWidth: true
                text: "No connector is installed."
                color: theme.mutedText
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
            }

            Repeater {
                id: connectorRows
                model: controlAgentModel
                delegate: Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 64
                    radius: 4
                    color: theme.panel

                    Column {
                        anchors { left: parent.left; leftMargin: theme.margin; right: buttons.left
                                  rightMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                        spacing: 2
                        Text {
                            objectName: "connectorName" + index
                            width: parent.width
                            text: model.name
                            elide: Text.ElideRight
                            color: model.functioning ? theme.text : theme.mutedText
                            font.family: theme.fontFamily
                            font.pixelSize: theme.fontSize
                            font.bold: true
                        }
                        // Where it lies, or why it is not working: one
                        // line, the whole of it on hover.
                        Text {
                            objectName: "connectorStatus" + index
                            width: parent.width
                            text: model.statusText
                            elide: model.functioning ? Text.ElideMiddle : Text.ElideRight
                            maximumLineCount: 1
                            color: theme.mutedText
                            font.family: theme.fontFamily
                            font.pixelSize: theme.smallFontSize
                            HoverHandler { id: statusHover }
                            ToolTip.text: text
                            ToolTip.visible: statusHover.hovered && truncated
                            ToolTip.delay: 300
                        }
                        Text {
                            visible: model.detailsUrl !== ""
                            text: "<a href=\"" + model.detailsUrl + "\">Details</a>"
                            textFormat: Text.StyledText
                            linkColor: theme.accent
                            font.family: theme.fontFamily
                            font.pixelSize: theme.smallFontSize
                            onLinkActivated: Qt.openUrlExternally(link)
                        }
                    }

                    Row {
                        id: buttons
                        anchors { right: connectorSwitch.left; rightMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                        spacing: 4
                        ToolButton {
                            objectName: "connectorUp" + index
                            visible: controlAgentModel.isReorderableAtIndex(index) && index > 0
                                     && controlAgentModel.isReorderableAtIndex(index - 1)
                            text: "\u25b2"
                            onClicked: controlAgentModel.move(index, index - 1)
                        }
                        ToolButton {
                            objectName: "connectorReload" + index
                            visible: preferences.developerMode && model.scriptAgent
                            text: "\u21bb"
                            onClicked: controlAgentManager.reloadCustomScheme(index)
                        }
                        ToolButton {
                            objectName: "connectorRemove" + index
                            text: "\u2715"
                            onClicked: controlAgentManager.unloadCustomScheme(index)
                        }
                    }

                    Switch {
                        id: connectorSwitch
                        objectName: "connectorSwitch" + index
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        checked: model.userEnabled
                        onToggled: controlAgentModel.setUserEnabled(index, checked)
                    }
                }
            }
        }
    }

    Rectangle {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 48
        color: theme.panel

        Button {
            objectName: "addConnector"
            anchors { right: parent.right; rightMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: "Add Connector\u2026"
            onClicked: controlAgentManager.installSchemeFromFileDialog()
        }
    }
}
