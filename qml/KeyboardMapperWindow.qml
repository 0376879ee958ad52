import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The keyboard mapper: per pose a key, a click or nothing, tapped or held;
// the mapper's own switch; and the export of the bindings as a connector for
// one application. Everything goes through "viewModel".
Rectangle {
    id: root
    objectName: "keyboardMapper"
    width: 600
    height: 500
    color: theme.background

    // The poses a user binds, with their pictures. The double tap is not
    // among them: it unlocks the armband.
    readonly property var poses: [
        { "pose": 1, "name": "Fist", "image": "assets/overlay/fist.png" },
        { "pose": 2, "name": "Wave In", "image": "assets/overlay/wave-left.png" },
        { "pose": 3, "name": "Wave Out", "image": "assets/overlay/wave-right.png" },
        { "pose": 4, "name": "Fingers Spread", "image": "assets/overlay/finger-spread.png" }
    ]
    // The choices of a pose's action; a click's entry is its Qt button.
    readonly property var actions: [
        { "text": "Nothing", "button": 0 },
        { "text": "Key", "button": 0 },
        { "text": "Left Click", "button": Qt.LeftButton },
        { "text": "Right Click", "button": Qt.RightButton },
        { "text": "Middle Click", "button": Qt.MiddleButton }
    ]
    readonly property int keyAction: 1

    Style { id: theme }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 44
        color: theme.accent
        Text {
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: "Keys and clicks for your poses"
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
            font.bold: true
        }
        // The state's word stands beside the switch, not inside it: the
        // style's track is drawn wider than its indicator reports.
        Text {
            anchors { right: activateSwitch.left; rightMargin: theme.spacing; verticalCenter: parent.verticalCenter }
            text: viewModel.userEnabled ? "On" : "Off"
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
        }
        Switch {
            id: activateSwitch
            objectName: "activateSwitch"
            anchors { right: parent.right; rightMargin: theme.spacing; verticalCenter: parent.verticalCenter }
            checked: viewModel.userEnabled
            onToggled: viewModel.toggleActivate()
        }
    }

    Column {
        id: rows
        anchors { left: parent.left; right: parent.right; top: header.bottom; margins: theme.margin }
        spacing: 6

        Repeater {
            model: root.poses
            delegate: Rectangle {
                id: row
                readonly property int pose: modelData.pose
                // What this row binds; the key is known once captured here.
                property int key: 0
                property int modifiers: 0
                property int revision: 0
                readonly property string bindingText: {
                    revision
                    var text = viewModel.keyboardStringForPose(pose)
                    if (text === "")
                        text = viewModel.mouseStringForPose(pose)
                    return text
                }

                function apply() {
                    viewModel.clearBindings(pose)
                    var hold = mode.currentIndex === 1
                    var choice = action.currentIndex
                    if (choice === root.keyAction && key !== 0) {
                        if (hold) {
                            viewModel.bindPoseToKeyPress(pose, "on", key, modifiers, "down")
                            viewModel.bindPoseToKeyPress(pose, "off", key, modifiers, "up")
                        } else {
                            viewModel.bindPoseToKeyPress(pose, "on", key, modifiers, "press")
                        }
                    } else if (root.actions[choice].button !== 0) {
                        var button = root.actions[choice].button
                        if (hold) {
                            viewModel.bindPoseToMouseClick(pose, "on", button, "down")
                            viewModel.bindPoseToMouseClick(pose, "off", button, "up")
                        } else {
                            viewModel.bindPoseToMouseClick(pose, "on", button, "click")
                        }
                    }
                    revision++
                }

                width: rows.width
                height: 52
                radius: 4
                color: theme.panel

                Component.onCompleted: {
                    var text = bindingText
                    mode.currentIndex = text.indexOf("Hold ") === 0 ? 1 : 0
                    var shown = mode.currentIndex === 1 ? text.substring(5) : text
                    action.currentIndex = viewModel.keyboardStringForPose(pose) !== "" ? root.keyAction : 0
                    for (var i = 2; i < root.actions.length; ++i) {
                        if (root.actions[i].text === shown)
                            action.currentIndex = i
                    }
                }

                Rectangle {
                    id: picture
                    anchors { left: parent.left; leftMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                    width: 40
                    height: 40
                    radius: 20
                    color: theme.accent
                    Image {
                        anchors.centerIn: parent
                        width: 32
                        height: 32
                        source: modelData.image
                        sourceSize: Qt.size(32, 32)
                    }
                }
                Text {
                    id: poseName
                    anchors { left: picture.right; leftMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                    width: 118
                    text: modelData.name
                    color: theme.text
                    font.family: theme.fontFamily
                    font.pixelSize: theme.fontSize
                    font.bold: true
                }
                ComboBox {
                    id: action
                    objectName: "action" + row.pose
                    anchors { left: poseName.right; verticalCenter: parent.verticalCenter }
                    width: 128
                    model: root.actions.map(function (entry) { return entry.text })
                    onActivated: row.apply()
                }
                Rectangle {
                    id: capture
                    objectName: "keyCapture" + row.pose
                    anchors { left: action.right; leftMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                    width: 140
                    height: 32
                    radius: 4
                    visible: action.currentIndex === root.keyAction
                    color: activeFocus ? "#fdf0ea" : theme.background
                    border.width: activeFocus ? 2 : 1
                    border.color: activeFocus ? theme.accent : theme.mutedText
                    activeFocusOnTab: true

                    Text {
                        anchors { fill: parent; margins: 4 }
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: row.bindingText !== "" ? row.bindingText.replace(/^Hold /, "")
                                                     : (capture.activeFocus ? "Press a key" : "Click, then press a key")
                        color: row.bindingText !== "" ? theme.text : theme.mutedText
                        font.family: theme.fontFamily
                        font.pixelSize: theme.smallFontSize
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: capture.forceActiveFocus()
                    }
                    Keys.onPressed: function (event) {
                        event.accepted = true
                        if (!viewModel.isValidKey(event.key))
                            return
                        row.key = event.key
                        row.modifiers = event.modifiers
                        row.apply()
                    }
                }
                Text {
                    objectName: "binding" + row.pose
                    anchors { left: action.right; leftMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                    visible: !capture.visible
                    text: row.bindingText
                    color: theme.mutedText
                    font.family: theme.fontFamily
                    font.pixelSize: theme.smallFontSize
                }
                ComboBox {
                    id: mode
                    objectName: "mode" + row.pose
                    anchors { right: parent.right; rightMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                    width: 90
                    enabled: action.currentIndex !== 0
                    model: ["Tap", "Hold"]
                    onActivated: row.apply()
                }
            }
        }
    }

    Rectangle {
        id: exportPanel
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: theme.margin }
        height: 150
        radius: 4
        color: theme.panel

        GridLayout {
            anchors { fill: parent; margins: theme.margin }
            columns: 3
            columnSpacing: theme.spacing
            rowSpacing: theme.spacing

            Text {
                Layout.columnSpan: 3
                text: "Save as a connector for one application"
                color: theme.accent
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
                font.bold: true
            }
            ComboBox {
                id: applications
                objectName: "applicationList"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: viewModel.appListModel
                textRole: "displayName"
                displayText: currentIndex > 0 ? currentText : "Choose an application"
            }
            Button {
                objectName: "refreshApplications"
                text: "Refresh"
                onClicked: viewModel.updateAppListModel()
            }
            TextField {
                id: connectorName
                objectName: "connectorName"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                placeholderText: "Connector name"
                selectByMouse: true
            }
            Button {
                objectName: "exportButton"
                text: "Export"
                highlighted: true
                enabled: viewModel.doBindingsExist && applications.currentIndex > 0 && connectorName.text.trim() !== ""
                onClicked: viewModel.saveMapping(viewModel.appListModel.appId(applications.currentIndex), "",
                                                 connectorName.text)
            }
        }
    }

    Text {
        id: status
        objectName: "status"
        anchors { left: parent.left; right: parent.right; bottom: exportPanel.top; margins: theme.margin }
        wrapMode: Text.WordWrap
        color: theme.mutedText
        font.family: theme.fontFamily
        font.pixelSize: theme.smallFontSize
        text: "A double tap unlocks Vav; then each pose sends its key or click to the application in front."
    }

    Connections {
        target: viewModel
        function onExportedControlSchemeInstalled() {
            status.text = "The connector is installed; it now takes over from the mapper."
        }
    }

    Component.onCompleted: viewModel.updateAppListModel()
}
