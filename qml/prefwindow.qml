import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The preferences: one control per preference. The pointer and presentation
// changes are reported here, as the user makes them.
Rectangle {
    id: root
    objectName: "prefWindow"
    width: 440
    height: 600
    color: theme.background

    // The pointer colours offered; the first is the default.
    readonly property var pointerColours: ["#dc2532", "#f4b400", "#2ab04a", "#2a8be0", "#9b35d6"]

    function report(name, value) {
        if (usageReporter)
            usageReporter[name](value)
    }

    Style { id: theme }

    component SectionTitle: Text {
        Layout.topMargin: theme.spacing
        color: theme.accent
        font.family: theme.fontFamily
        font.pixelSize: theme.fontSize
        font.bold: true
    }

    component FieldLabel: Text {
        color: theme.text
        font.family: theme.fontFamily
        font.pixelSize: theme.fontSize
    }

    // A slider whose value is reported once the user lets it rest.
    component PreferenceSlider: Slider {
        id: slider
        property string reportName
        Layout.fillWidth: true
        from: 0
        to: 1
        stepSize: 0.05
        onMoved: settle.restart()
        onPressedChanged: if (!pressed && settle.running) { settle.stop(); root.report(reportName, value) }
        Timer {
            id: settle
            interval: 400
            onTriggered: root.report(slider.reportName, slider.value)
        }
    }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: theme.headerHeight
        color: theme.accent
        Text {
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: "Preferences"
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
            font.bold: true
        }
    }

    ColumnLayout {
        anchors { left: parent.left; right: parent.right; top: header.bottom; margins: theme.margin }
        spacing: 2

        SectionTitle { text: "General" }
        CheckBox {
            objectName: "startAutomatically"
            text: "Start Vez Urezora when I log in"
            checked: preferences.startAutomatically
            onToggled: preferences.startAutomatically = checked
        }
        CheckBox {
            objectName: "allowDataCollection"
            text: "Send anonymous usage data"
            checked: preferences.allowDataCollection
            onToggled: preferences.allowDataCollection = checked
        }
        RowLayout {
            CheckBox {
                objectName: "allowFirstTimeAppHints"
                text: "Show hints for supported applications"
                checked: preferences.allowFirstTimeAppHints
                onToggled: preferences.allowFirstTimeAppHints = checked
            }
            Button {
                objectName: "resetHints"
                text: "Show again"
                flat: true
                onClicked: prefWindow.resetHints()
            }
        }
        CheckBox {
            objectName: "developerMode"
            text: "Developer mode (show the debug console)"
            checked: preferences.developerMode
            onToggled: preferences.developerMode = checked
        }
        CheckBox {
            objectName: "enableQuickLaunchMenu"
            text: "Quick-launch menu"
            checked: preferences.enableQuickLaunchMenu
            onToggled: preferences.enableQuickLaunchMenu = checked
        }

        SectionTitle { text: "Mouse" }
        FieldLabel { text: "Acceleration" }
        PreferenceSlider {
            objectName: "mouseAcceleration"
            reportName: "reportPointerAccelerationPrefChanged"
            value: preferences.mouseAcceleration
            onMoved: preferences.mouseAcceleration = value
        }
        FieldLabel { text: "Sensitivity" }
        PreferenceSlider {
            objectName: "mouseSensitivity"
            reportName: "reportPointerSensitivityPrefChanged"
            value: preferences.mouseSensitivity
            onMoved: preferences.mouseSensitivity = value
        }

        SectionTitle { text: "Presentations" }
        CheckBox {
            objectName: "enablePresentationPointer"
            text: "Pointer"
            checked: preferences.enablePresentationPointer
            onToggled: {
                preferences.enablePresentationPointer = checked
                root.report("reportPresentationEnablePointerPrefChanged", checked)
            }
        }
        CheckBox {
            objectName: "enablePresentationZoom"
            text: "Zoom"
            checked: preferences.enablePresentationZoom
            onToggled: {
                preferences.enablePresentationZoom = checked
                root.report("reportPresentationEnableZoomPrefChanged", checked)
            }
        }
        RowLayout {
            spacing: theme.spacing
            FieldLabel { text: "Pointer colour" }
            Repeater {
                model: root.pointerColours
                delegate: Rectangle {
                    readonly property bool chosen: Qt.colorEqual(preferences.presentationPointerColor, modelData)
                    objectName: "pointerColour" + index
                    width: 26
                    height: 26
                    radius: 13
                    color: modelData
                    border.width: chosen ? 3 : 1
                    border.color: chosen ? theme.text : theme.mutedText
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            if (parent.chosen)
                                return
                            preferences.presentationPointerColor = modelData
                            root.report("reportPresentationPointerColorPrefChanged", preferences.presentationPointerColor)
                        }
                    }
                }
            }
        }
    }
}
