import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The custom calibration wizard: the arm the armband is on, then each
// trainable pose held while the trainer gathers its samples, then the profile
// trained and loaded onto the armband, and the data sent if the user wishes.
Rectangle {
    id: root
    objectName: "trainingWindow"
    width: 520
    height: 540
    color: theme.background

    // "intro", "poses" or "done".
    property string currentPage: "intro"
    readonly property var poseNames: ["Rest", "Fist", "Wave In", "Wave Out", "Fingers Spread"]
    // The pose to record next; poseNames.length once all are recorded.
    property int currentPose: 0
    property bool gathering: false
    // While the profile is trained and loaded onto the armband.
    readonly property bool training: trainer.isUploading
    // Per pose: "", "recorded" or "failed"; and the gather's progress 0..1.
    property var poseStates: ["", "", "", "", ""]
    property var poseProgress: [0, 0, 0, 0, 0]
    // The last failure, shown until the next attempt.
    property string failure: ""
    // Loading the last profile onto the armband failed: the button offers
    // another go.
    property bool loadFailed: false
    property bool dataSent: false
    // The last send was refused (data collection switched off, or the
    // library would not send).
    property bool sendRefused: false
    readonly property bool allRecorded: poseStates.every(function (state) { return state === "recorded" })

    function setPoseState(pose, state, progress) {
        var states = poseStates.slice()
        states[pose] = state
        poseStates = states
        var values = poseProgress.slice()
        values[pose] = progress
        poseProgress = values
    }

    function begin() {
        // The armband may have gone since the page was shown.
        if (!vav)
            return
        recorder.recordArmPlacementEvent({ "arm": leftArm.checked ? "left" : "right" })
        trainer.startTraining(vav.macAddress())
        poseStates = ["", "", "", "", ""]
        poseProgress = [0, 0, 0, 0, 0]
        currentPose = 0
        failure = ""
        loadFailed = false
        dataSent = false
        sendRefused = false
        currentPage = "poses"
        recorder.recordPageEvent("poses")
        recorder.recordCurrentGestureEvent(poseNames[0])
    }

    function recordPose() {
        failure = ""
        gathering = true
        setPoseState(currentPose, "", 0)
        recorder.recordGestureStartEvent(poseNames[currentPose])
        trainer.collectData(currentPose)
    }

    function redoPrevious() {
        recorder.recordRedoPreviousGestureEvent()
        if (currentPose > 0)
            currentPose -= 1
        setPoseState(currentPose, "", 0)
        failure = ""
        recorder.recordCurrentGestureEvent(poseNames[currentPose])
    }

    function createProfile() {
        failure = ""
        loadFailed = false
        trainer.createAndLoadModel()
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

    Connections {
        target: trainer
        function onCollectionProgressChanged() {
            if (root.gathering)
                root.setPoseState(root.currentPose, "", trainer.collectionProgress)
        }
        function onDataCollected(pose) {
            if (!root.gathering || pose !== root.currentPose)
                return
            root.gathering = false
            root.setPoseState(pose, "recorded", 1)
            recorder.recordGestureEndEvent(root.poseNames[pose])
            root.currentPose = pose + 1
            if (root.currentPose < root.poseNames.length)
                recorder.recordCurrentGestureEvent(root.poseNames[root.currentPose])
        }
        function onDataCollectionFailed(pose, message) {
            if (!root.gathering || pose !== root.currentPose)
                return
            root.gathering = false
            root.setPoseState(pose, "failed", 0)
            root.failure = "Recording " + root.poseNames[pose] + " did not work: " + message
                           + ". Make sure your armband is on and connected, then try again."
        }
        // The samples recorded so far are gone: the poses start over.
        function onDatasetLost(message) {
            root.gathering = false
            root.poseStates = ["", "", "", "", ""]
            root.poseProgress = [0, 0, 0, 0, 0]
            root.currentPose = 0
            root.failure = message + ", and the poses recorded so far were lost. Record them again, starting with "
                           + root.poseNames[0] + "."
            if (root.currentPage === "poses")
                recorder.recordCurrentGestureEvent(root.poseNames[0])
        }
        function onClassifierChanged() {
            root.currentPage = "done"
            recorder.recordPageEvent("done")
        }
        function onClassifierChangeFailed(message) {
            root.loadFailed = true
            root.failure = "Your profile could not be loaded onto the armband: " + message
        }
    }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: theme.headerHeight
        color: theme.accent
        Text {
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: "Custom Calibration Profile"
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
            font.bold: true
        }
    }

    StackLayout {
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom
                  margins: theme.margin * 2 }
        currentIndex: root.currentPage === "intro" ? 0 : root.currentPage === "poses" ? 1 : 2

        ColumnLayout {
            spacing: theme.spacing
            Title { text: "Teach your armband your poses" }
            Body {
                text: "You will hold five poses, one after the other, for a few seconds each. Your armband "
                      + "learns how your muscles look in each of them and recognises your poses better."
            }
            Body {
                objectName: "armbandStatus"
                text: vav ? "Armband: " + vav.getName() : "The armband is no longer connected."
                color: vav ? theme.mutedText : theme.accent
            }
            Text {
                Layout.topMargin: theme.spacing
                text: "Which arm is the armband on?"
                color: theme.text
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
            }
            RowLayout {
                RadioButton { id: rightArm; objectName: "rightArm"; text: "Right"; checked: true }
                RadioButton { id: leftArm; objectName: "leftArm"; text: "Left" }
            }
            Item { Layout.fillHeight: true }
            Button {
                objectName: "beginButton"
                Layout.alignment: Qt.AlignRight
                text: "Begin"
                highlighted: true
                enabled: vav !== null
                onClicked: root.begin()
            }
        }

        ColumnLayout {
            spacing: theme.spacing
            Body {
                text: root.currentPose < root.poseNames.length
                      ? "Hold " + root.poseNames[root.currentPose] + ", then press Record and keep holding it until "
                        + "its bar is full."
                      : "All poses are recorded. Create your profile to load it onto your armband."
            }
            Repeater {
                model: root.poseNames.length
                delegate: RowLayout {
                    Layout.fillWidth: true
                    spacing: theme.spacing
                    Text {
                        Layout.preferredWidth: 130
                        text: root.poseNames[index]
                        color: index === root.currentPose ? theme.accent : theme.text
                        font.family: theme.fontFamily
                        font.pixelSize: theme.fontSize
                        font.bold: index === root.currentPose
                    }
                    ProgressBar {
                        objectName: "poseProgress" + index
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: root.poseProgress[index]
                    }
                    Text {
                        objectName: "poseStatus" + index
                        Layout.preferredWidth: 80
                        text: root.poseStates[index] === "recorded" ? "Recorded"
                              : root.poseStates[index] === "failed" ? "Failed" : ""
                        color: root.poseStates[index] === "failed" ? "#c5221f" : theme.mutedText
                        font.family: theme.fontFamily
                        font.pixelSize: theme.smallFontSize
                    }
                }
            }
            Text {
                objectName: "uploadStatus"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                visible: root.training
                text: "Loading your profile onto the armband... Keep it close to the computer."
                wrapMode: Text.WordWrap
                color: theme.text
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
            }
            Text {
                objectName: "failureText"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                visible: root.failure !== ""
                text: root.failure
                wrapMode: Text.WordWrap
                color: "#c5221f"
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                spacing: theme.spacing
                Button {
                    objectName: "redoButton"
                    text: "Redo previous"
                    flat: true
                    enabled: !root.gathering && !root.training && root.currentPose > 0
                    onClicked: root.redoPrevious()
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "recordButton"
                    text: root.poseStates[Math.min(root.currentPose, root.poseNames.length - 1)] === "failed"
                          ? "Try again" : "Record"
                    highlighted: !root.allRecorded
                    enabled: !root.gathering && !root.training && root.currentPose < root.poseNames.length
                    onClicked: root.recordPose()
                }
                Button {
                    objectName: "trainButton"
                    text: root.loadFailed ? "Try again" : "Create profile"
                    highlighted: root.allRecorded
                    enabled: root.allRecorded && !root.gathering && !root.training
                    onClicked: root.createProfile()
                }
            }
        }

        ColumnLayout {
            spacing: theme.spacing
            Title { objectName: "doneTitle"; text: "Your armband now uses your profile" }
            Body {
                text: "You can help make pose recognition better for everyone by sending the data recorded "
                      + "for your profile: the samples of your poses and your armband's identity, never your name."
            }
            Button {
                objectName: "sendDataButton"
                text: root.dataSent ? "Data sent" : "Send my calibration data"
                enabled: !root.dataSent
                onClicked: {
                    root.dataSent = trainer.sendCollectedData()
                    root.sendRefused = !root.dataSent
                }
            }
            Text {
                objectName: "sendStatus"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                visible: root.sendRefused
                text: "Your data was not sent. It is sent only while data collection is allowed in Preferences."
                wrapMode: Text.WordWrap
                color: "#c5221f"
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "redoCalibrationButton"
                    text: "Calibrate again"
                    flat: true
                    enabled: vav !== null
                    onClicked: {
                        recorder.recordRedoCalibrationEvent()
                        root.begin()
                    }
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "closeButton"
                    text: "Close"
                    highlighted: true
                    onClicked: trainer.closeTrainerWindow()
                }
            }
        }
    }
}
