import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The field data-collection protocol: who records where under which protocol
// version, then each gesture of the protocol started, ended and confirmed,
// then the records saved to a file. The window streams the armband's data
// only while the stream switch is on.
Rectangle {
    id: root
    objectName: "collector"
    width: 520
    height: 560
    color: theme.background

    // "setup", "protocol" or "finish".
    property string currentPage: "setup"
    readonly property var gestures: ["Rest", "Fist", "Wave In", "Wave Out", "Fingers Spread", "Double Tap"]
    property int gestureIndex: 0
    // Between the start and the end of the current gesture.
    property bool gestureRunning: false
    // The current gesture ended; waiting for the user's verdict.
    property bool awaitingConfirmation: false
    // "", "saved" or "failed", with the path or the reason in saveMessage.
    property string saveState: ""
    property string saveMessage: ""

    function startProtocol() {
        dataCollectionWindow.saveFieldModeRecorderName(recorderName.text)
        dataCollectionWindow.saveFieldModeLocation(location.text)
        dataCollectionWindow.saveFieldModeProtocolVersion(protocolVersion.text)
        if (fieldModeEnabled) {
            recorder.recordFieldModeMetadataEvent({ "recorderName": recorderName.text, "location": location.text,
                                                    "protocolVersion": protocolVersion.text })
        } else {
            recorder.recordMetadataEvent([recorderName.text, location.text, protocolVersion.text])
        }
        recorder.recordStartDateEvent()
        if (!streamSwitch.checked) {
            streamSwitch.checked = true
            dataCollectionWindow.setShouldStreamData(true)
        }
        gestureIndex = 0
        currentPage = "protocol"
        recorder.recordCurrentGestureEvent(gestures[gestureIndex])
    }

    function toggleGesture() {
        var gesture = gestures[gestureIndex]
        if (gestureRunning) {
            recorder.recordGestureEndEvent(gesture)
            gestureRunning = false
            awaitingConfirmation = true
        } else {
            recorder.recordGestureStartEvent(gesture)
            gestureRunning = true
        }
    }

    function confirm(successful) {
        recorder.recordConfirmedSuccessEvent(successful)
        awaitingConfirmation = false
        if (gestureIndex + 1 < gestures.length) {
            gestureIndex += 1
            recorder.recordCurrentGestureEvent(gestures[gestureIndex])
        } else {
            currentPage = "finish"
        }
    }

    function redoPrevious() {
        recorder.recordRedoPreviousGestureEvent()
        gestureRunning = false
        awaitingConfirmation = false
        if (gestureIndex > 0)
            gestureIndex -= 1
        recorder.recordCurrentGestureEvent(gestures[gestureIndex])
    }

    Style { id: theme }

    component Title: Text {
        // Wrapped text sized by the layout, not by its own lines: otherwise
        // the two keep resizing each other.
        Layout.fillWidth: true
        Layout.preferredWidth: 100
        wrapMode: Text.WordWrap
        color: theme.text
        font.family: theme.fontFamily
        font.pixelSize: 17
        font.bold: true
    }

    component Body: Text {
        // Wrapped text sized by the layout, not by its own lines: otherwise
        // the two keep resizing each other.
        Layout.fillWidth: true
        Layout.preferredWidth: 100
        wrapMode: Text.WordWrap
        color: theme.mutedText
        font.family: theme.fontFamily
        font.pixelSize: theme.fontSize
    }

    component FieldLabel: Text {
        color: theme.text
        font.family: theme.fontFamily
        font.pixelSize: theme.fontSize
    }

    Connections {
        target: recorder
        function onDataSaved(path) {
            root.saveState = "saved"
            root.saveMessage = path
        }
        function onDataSaveFailed(message) {
            root.saveState = "failed"
            root.saveMessage = message
        }
    }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: theme.headerHeight
        color: theme.accent
        Text {
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: fieldModeEnabled ? "Gesture Data Collection (field mode)" : "Gesture Data Collection"
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
            font.bold: true
        }
    }

    StackLayout {
        id: pages
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: warningBand.top
                  margins: theme.margin * 2 }
        currentIndex: root.currentPage === "setup" ? 0 : root.currentPage === "protocol" ? 1 : 2

        // Who, where and which protocol.
        ColumnLayout {
            spacing: theme.spacing
            Title { text: "Before you start" }
            Body {
                objectName: "armbandStatus"
                text: vav ? "Recording from " + vav.getName() + " (" + vav.macAddressAsString() + ")."
                          : "No armband is connected. Connect one, then open this window again."
                color: vav ? theme.mutedText : theme.accent
            }
            FieldLabel { text: "Recorded by"; Layout.topMargin: theme.spacing }
            TextField {
                id: recorderName
                objectName: "recorderName"
                Layout.fillWidth: true
                placeholderText: "Your name"
                text: dataCollectionWindow.getCachedFieldModeRecorderName()
            }
            FieldLabel { text: "Place" }
            TextField {
                id: location
                objectName: "location"
                Layout.fillWidth: true
                placeholderText: "Where the data is recorded"
                text: dataCollectionWindow.getCachedFieldModeLocation()
            }
            FieldLabel { text: "Protocol version" }
            TextField {
                id: protocolVersion
                objectName: "protocolVersion"
                Layout.fillWidth: true
                placeholderText: "For example 3"
                text: dataCollectionWindow.getCachedFieldModeProtocolVersion()
            }
            Item { Layout.fillHeight: true }
            Button {
                objectName: "startButton"
                Layout.alignment: Qt.AlignRight
                text: "Start the protocol"
                highlighted: true
                enabled: vav !== null
                onClicked: root.startProtocol()
            }
        }

        // One gesture after the other.
        ColumnLayout {
            spacing: theme.spacing
            Body { text: "Gesture " + (root.gestureIndex + 1) + " of " + root.gestures.length }
            ProgressBar {
                Layout.fillWidth: true
                from: 0
                to: root.gestures.length
                value: root.gestureIndex
            }
            Text {
                objectName: "currentGesture"
                Layout.fillWidth: true
                Layout.topMargin: theme.margin * 2
                horizontalAlignment: Text.AlignHCenter
                text: root.gestures[root.gestureIndex]
                color: theme.accent
                font.family: theme.fontFamily
                font.pixelSize: 30
                font.bold: true
            }
            Body {
                horizontalAlignment: Text.AlignHCenter
                text: root.awaitingConfirmation ? "Did the armband recognise the gesture?"
                      : root.gestureRunning ? "Hold the gesture, then press End."
                      : "Press Start, then make the gesture."
            }
            Button {
                objectName: "gestureButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 160
                visible: !root.awaitingConfirmation
                text: root.gestureRunning ? "End" : "Start"
                highlighted: true
                onClicked: root.toggleGesture()
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                visible: root.awaitingConfirmation
                spacing: theme.spacing
                Button {
                    objectName: "confirmYes"
                    text: "Yes"
                    highlighted: true
                    onClicked: root.confirm(true)
                }
                Button {
                    objectName: "confirmNo"
                    text: "No"
                    onClicked: root.confirm(false)
                }
            }
            Item { Layout.fillHeight: true }
            Button {
                objectName: "redoButton"
                text: "Redo the previous gesture"
                flat: true
                enabled: root.gestureIndex > 0 || root.gestureRunning || root.awaitingConfirmation
                onClicked: root.redoPrevious()
            }
        }

        // Saving the session.
        ColumnLayout {
            spacing: theme.spacing
            Title { text: "Protocol complete" }
            Body { text: "Save the recorded data to a file, then start a new session for the next person." }
            Button {
                objectName: "saveButton"
                text: "Save data"
                highlighted: true
                onClicked: {
                    root.saveState = ""
                    recorder.saveDataToFile()
                }
            }
            Text {
                objectName: "saveStatus"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                wrapMode: Text.WrapAnywhere
                // Laid out only on its own page: a wrapped text shown on a
                // page the stack hides keeps its layout polishing.
                visible: root.saveState !== "" && root.currentPage === "finish"
                text: root.saveState === "saved" ? "Saved to " + root.saveMessage
                                                 : "The data could not be saved: " + root.saveMessage
                color: root.saveState === "failed" ? "#c5221f" : theme.text
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
            }
            Item { Layout.fillHeight: true }
            Button {
                objectName: "restartButton"
                Layout.alignment: Qt.AlignRight
                text: "New session"
                onClicked: dataCollectionWindow.restartSession()
            }
        }
    }

    Rectangle {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 48
        color: theme.panel
        Switch {
            id: streamSwitch
            objectName: "streamSwitch"
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: "Stream armband data"
            onToggled: dataCollectionWindow.setShouldStreamData(checked)
        }
    }

    // Records were dropped: said, with the folder that could not take them,
    // until a saved file tells of them and nothing is being dropped.
    Rectangle {
        id: warningBand
        anchors { left: parent.left; right: parent.right; bottom: footer.top }
        height: dataLostWarning.visible ? dataLostWarning.implicitHeight + theme.spacing * 2 : 0
        color: theme.panel
        Text {
            id: dataLostWarning
            objectName: "dataLostWarning"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                      leftMargin: theme.margin; rightMargin: theme.margin }
            visible: recorder.lostRecords > 0 || recorder.tooLargeRecords > 0
            text: {
                var lines = []
                if (recorder.lostRecords > 0)
                    lines.push("Records could not be stored in " + recorder.spoolDirectory
                               + ": the disk is full or the folder cannot be written. Records lost: "
                               + recorder.lostRecords)
                if (recorder.tooLargeRecords > 0)
                    lines.push("Records too large to keep were left out: " + recorder.tooLargeRecords)
                return lines.join("\n")
            }
            wrapMode: Text.Wrap
            color: "#c5221f"
            font.family: theme.fontFamily
            font.pixelSize: theme.smallFontSize
        }
    }
}
