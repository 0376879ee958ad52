import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import com.virovov.qml 1.0

// The getting-started guide: pairing a new armband (dongle, MAC, name),
// registering it, syncing and the five poses, a firmware offer, and the two
// shorter guides. The application reads "currentPage"; "completed" is the end.
Rectangle {
    id: root
    objectName: "guide"
    width: 640
    height: 480
    color: theme.background

    // The name of the page shown; the application reads it by name.
    property string currentPage: ""

    // Each guide goes by the name the tray's Guides menu gives it. The
    // header and the window's title (the application reads "title") name
    // the guide of the page shown; the last page is the getting-started
    // guide's, whichever guide led there.
    readonly property string gettingStartedTitle: "Getting Started"
    readonly property string presentationsTitle: "Vav for Presentations"
    readonly property string menuMouseKeyboardTitle: "Vav Mouse and Keyboard"
    readonly property string title: currentPage === "presentations" ? presentationsTitle
                                  : currentPage === "menuMouseKeyboard" ? menuMouseKeyboardTitle
                                  : gettingStartedTitle

    // The poses of the gestures page, in the order the user makes them.
    readonly property var poses: [
        { pose: Poses.Fist, title: "Make a fist" },
        { pose: Poses.WaveIn, title: "Wave in" },
        { pose: Poses.WaveOut, title: "Wave out" },
        { pose: Poses.FingersSpread, title: "Spread your fingers" },
        { pose: Poses.DoubleTap, title: "Double tap" }
    ]
    property int poseIndex: 0

    // What the MAC field accepts: six hex pairs joined by "-".
    readonly property var macPattern: /^[0-9a-fA-F]{2}(-[0-9a-fA-F]{2}){5}$/

    Style { id: theme }

    // The sync page is passed over for an armband that is synced already:
    // it would only wait for a gesture that already happened.
    function showPage(name) {
        if (name === "sync" && vav && vav.armSynced)
            name = "gestures"
        currentPage = name
    }

    function pageIndex(name) {
        for (var i = 0; i < pages.children.length; ++i) {
            if (pages.children[i].pageName === name)
                return i
        }
        return 0
    }

    // The first page of the guide this window was opened with.
    function firstPage() {
        if (guideContentType === GuideContentType.Presentations)
            return "presentations"
        if (guideContentType === GuideContentType.MenuMouseKeyboard)
            return "menuMouseKeyboard"
        if (!includePairing)
            return "sync"
        return hostConnected ? "mac" : "dongle"
    }

    // After the poses: the firmware offer when the cache holds a newer image
    // for this armband.
    function afterGestures() {
        if (vav && firmwareUpdater.canUpdate(vav.macAddressAsString(), vav.firmwareVersionAsString()))
            showPage("firmware")
        else
            showPage("completed")
    }

    // Bytes the text takes in UTF-8: the armband stores at most maxNameLength.
    function utf8Length(text) {
        var bytes = 0
        for (var i = 0; i < text.length; ++i) {
            var c = text.charCodeAt(i)
            if (c < 0x80) bytes += 1
            else if (c < 0x800) bytes += 2
            else if (c >= 0xd800 && c <= 0xdbff) { bytes += 4; ++i }
            else bytes += 3
        }
        return bytes
    }

    function registrationText(state) {
        switch (state) {
        case RegistrationState.Checking: return "Checking whether this armband is registered\u2026"
        case RegistrationState.Registering: return "Registering\u2026"
        case RegistrationState.RequestFailed:
            return guideWindow.registrationServiceAnswered()
                ? "The registration service answered with an error. You can try again or skip this step."
                : "The registration service could not be reached. You can try again or skip this step."
        case RegistrationState.Registered: return "Your armband is registered."
        default: return ""
        }
    }

    property int registration: RegistrationState.Unknown

    // The connecting page waits noAnswerTimeout for an armband at the
    // address typed, while the adapter is there, before it says that none
    // answered; the armband is still taken if it answers later.
    readonly property bool waitingForAnswer: currentPage === "connecting" && hostConnected
    property bool noAnswer: false
    onWaitingForAnswerChanged: noAnswer = false
    Timer {
        interval: noAnswerTimeout
        running: root.waitingForAnswer
        onTriggered: root.noAnswer = true
    }

    // Until the first page is chosen; the window is shown only after that,
    // when the recorder records, so the first page is recorded then.
    property bool loading: true

    Component.onCompleted: {
        showPage(firstPage())
        loading = false
        Qt.callLater(function() { recorder.recordPageEvent(root.currentPage) })
    }

    onCurrentPageChanged: {
        if (!loading)
            recorder.recordPageEvent(currentPage)
        // The practice on the shorter guides' pages follows the armband only
        // while its page shows.
        fistTwistDetector.setEnabled(currentPage === "presentations")
        fistPullDownDetector.setEnabled(currentPage === "menuMouseKeyboard")
        pointerMover.setActive(currentPage === "menuMouseKeyboard")
        if (currentPage === "menuMouseKeyboard")
            pointerMover.center()
        if (currentPage === "name") {
            // Typing goes on where the address was typed; the proposal is
            // replaced by what is typed.
            nameField.forceActiveFocus()
            nameField.selectAll()
        } else if (currentPage === "register") {
            registration = guideWindow.registrationState()
            if (registration === RegistrationState.Registered)
                showPage("sync")
            else if (registration === RegistrationState.Unknown || registration === RegistrationState.RequestFailed)
                guideWindow.checkVavIsRegistered()
        } else if (currentPage === "gestures") {
            poseIndex = 0
        } else if (currentPage === "completed") {
            guideWindow.completed()
        }
    }

    Connections {
        target: guideWindow
        function onCompletedVavSetupChanged() {
            if (guideWindow.completedVavSetup && root.currentPage === "connecting")
                root.showPage("register")
        }
        // Back while the sync page shows: it passes on if the armband came
        // back synced.
        function onArmbandConnectedChanged() {
            if (guideWindow.armbandConnected && root.currentPage === "sync")
                root.showPage("sync")
        }
        function onRegistrationStateChanged(state) {
            root.registration = state
            if (state === RegistrationState.Registered && root.currentPage === "register")
                root.showPage("sync")
        }
    }

    Connections {
        target: vav
        ignoreUnknownSignals: true
        function onArmSyncedChanged() {
            if (root.currentPage === "sync")
                root.showPage("sync")
        }
        function onPoseTypeChanged() {
            if (root.currentPage !== "gestures" || root.poseIndex >= root.poses.length)
                return
            if (vav.poseType === root.poses[root.poseIndex].pose) {
                recorder.recordEvent("PoseCompleted")
                root.poseIndex += 1
                if (root.poseIndex === root.poses.length)
                    root.afterGestures()
            }
        }
    }

    // Wrapped texts take the page's width; filling it instead makes the
    // layout and the wrap chase each other.
    component Title: Text {
        Layout.preferredWidth: pages.width
        color: theme.text
        font.family: theme.fontFamily
        font.pixelSize: theme.fontSize + 9
        font.bold: true
        wrapMode: Text.WordWrap
    }

    component Body: Text {
        Layout.preferredWidth: pages.width
        color: theme.mutedText
        font.family: theme.fontFamily
        font.pixelSize: theme.fontSize
        wrapMode: Text.WordWrap
    }

    component GuidePage: ColumnLayout {
        property string pageName
        spacing: theme.spacing * 2
    }

    // What the user can do while the guide waits for the armband. Where it
    // comes and goes on the sync page it is made transparent, not hidden:
    // hiding it there while another page shows (the armband set up from the
    // name page) set that page's layout polishing in a loop.
    component ArmbandHint: Body {
        property bool shown: true
        opacity: shown ? 1 : 0
        text: hostConnected ? "Keep the armband close to the Bluetooth adapter. If it is asleep, plug it into USB for a moment to wake it."
                            : "The Bluetooth adapter is not plugged in. Plug it in to go on."
    }


    component ActionButton: Button {
        font.family: theme.fontFamily
        font.pixelSize: theme.fontSize
    }

    // The "done" buttons of the shorter guides and the completed page.
    component GuideLink: ActionButton {
        property int contentType
        onClicked: guideWindow.showGuide(contentType)
    }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: theme.headerHeight
        color: theme.accent
        Text {
            objectName: "header"
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: root.title
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
            font.bold: true
        }
    }

    StackLayout {
        id: pages
        objectName: "pages"
        currentIndex: root.pageIndex(root.currentPage)
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: theme.margin * 2 }

        GuidePage {
            pageName: "dongle"
            Title { text: "Plug in the Bluetooth adapter" }
            Body { text: "Your Vav armband talks to this computer through the small USB Bluetooth adapter that came with it. Plug it into a free USB port; the guide goes on by itself." }
            Item { Layout.fillHeight: true }
        }

        GuidePage {
            pageName: "mac"
            Title { text: "Find your armband's address" }
            Body { text: "The address is printed inside the armband, next to the USB port: six pairs of letters and digits joined by dashes, such as 01-23-45-67-89-ab." }
            TextField {
                id: macField
                objectName: "macField"
                Layout.preferredWidth: 260
                font.family: theme.monospaceFamily
                font.pixelSize: theme.fontSize + 2
                placeholderText: "00-00-00-00-00-00"
                maximumLength: 17
                // Enter on an address the button will not take yet.
                property bool refused: false
                onTextChanged: refused = false
                // Enter goes on only where the button would.
                onAccepted: {
                    if (macNext.enabled)
                        macNext.clicked()
                    else
                        refused = true
                }
            }
            // A guide while the address is typed; a warning once a whole
            // address is there, or Enter was pressed, and it is not one.
            Body {
                objectName: "macError"
                visible: macField.text.length > 0 && !root.macPattern.test(macField.text.trim())
                color: macField.text.length >= macField.maximumLength || macField.refused ? theme.accent : theme.mutedText
                text: "Type the six pairs exactly as printed, with a dash between pairs."
            }
            Item { Layout.fillHeight: true }
            ActionButton {
                id: macNext
                objectName: "macNext"
                text: "Next"
                enabled: root.macPattern.test(macField.text.trim())
                onClicked: {
                    guideWindow.setVavMacAddress(macField.text.trim())
                    root.showPage("name")
                }
            }
        }

        GuidePage {
            pageName: "name"
            Title { text: "Name your armband" }
            Body { text: "The name shows in the Armband Manager and helps you tell armbands apart." }
            TextField {
                id: nameField
                objectName: "nameField"
                Layout.preferredWidth: 260
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize + 2
                text: defaultName
                selectByMouse: true
                // Whether the last edit went past what the armband stores.
                property bool tooLong: false
                // Keeps the name within what the armband stores.
                onTextChanged: {
                    var over = root.utf8Length(text) > maxNameLength
                    if (over) {
                        var cut = text
                        while (root.utf8Length(cut) > maxNameLength)
                            cut = cut.slice(0, -1)
                        text = cut
                    }
                    // After the cut's own change, which is within the limit.
                    tooLong = over
                }
                // Enter goes on only where the button would.
                onAccepted: {
                    if (nameNext.enabled)
                        nameNext.clicked()
                }
            }
            Body {
                objectName: "nameTooLong"
                visible: nameField.tooLong
                color: theme.accent
                text: "At most " + maxNameLength + " bytes"
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                ActionButton {
                    objectName: "nameBack"
                    text: "Back"
                    onClicked: root.showPage("mac")
                }
                ActionButton {
                    id: nameNext
                    objectName: "nameNext"
                    text: "Connect"
                    enabled: nameField.text.trim().length > 0
                    onClicked: {
                        guideWindow.setEnteredVavName(nameField.text.trim())
                        root.showPage(guideWindow.completedVavSetup ? "register" : "connecting")
                    }
                }
            }
        }

        GuidePage {
            pageName: "connecting"
            Title { text: "Connecting to your armband" }
            Body {
                objectName: "noAnswer"
                visible: root.noAnswer
                color: theme.text
                text: "No armband with the address " + macField.text.trim() + " answered. Check that it is the address printed inside the armband; the guide goes on by itself once the armband answers."
            }
            ArmbandHint { objectName: "connectingHint" }
            BusyIndicator { running: root.currentPage === "connecting" }
            Item { Layout.fillHeight: true }
            ActionButton {
                objectName: "connectingBack"
                text: "Check the address"
                onClicked: root.showPage("mac")
            }
        }

        GuidePage {
            pageName: "register"
            Title { text: "Register your armband" }
            Body { text: "Register your armband to hear about firmware updates and new features." }
            TextField {
                id: emailField
                objectName: "emailField"
                visible: guideWindow.registrationServiceSet
                Layout.preferredWidth: 320
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
                placeholderText: "you@example.com"
                inputMethodHints: Qt.ImhEmailCharactersOnly
            }
            CheckBox {
                id: marketing
                objectName: "marketingChoice"
                visible: guideWindow.registrationServiceSet
                text: "Send me news and offers by e-mail"
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
            }
            Body {
                objectName: "registrationStatus"
                text: guideWindow.registrationServiceSet ? root.registrationText(root.registration)
                    : "No registration service is set up, so your armband cannot be registered now. Skip this step to go on."
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                ActionButton {
                    objectName: "registerButton"
                    visible: guideWindow.registrationServiceSet
                    text: "Register"
                    enabled: emailField.text.indexOf("@") > 0
                             && root.registration !== RegistrationState.Registering
                             && root.registration !== RegistrationState.Checking
                    onClicked: guideWindow.registerVav(emailField.text.trim(), marketing.checked)
                }
                ActionButton {
                    objectName: "skipRegistration"
                    text: "Skip"
                    onClicked: {
                        guideWindow.registrationSkipped()
                        root.showPage("sync")
                    }
                }
            }
        }

        GuidePage {
            pageName: "sync"
            Title { text: "Sync your armband" }
            Body { text: "Put the armband on your forearm, wait for it to warm up, then wave out and hold it for a moment. The armband vibrates when it is synced." }
            Body {
                objectName: "syncStatus"
                text: !vav ? "Waiting for your armband to connect\u2026"
                    : !guideWindow.armbandConnected ? "Your armband is not connected\u2026"
                    : vav.armSynced ? "Synced." : "Waiting for the sync gesture\u2026"
            }
            ArmbandHint { shown: !guideWindow.armbandConnected }
            Item { Layout.fillHeight: true }
        }

        GuidePage {
            pageName: "gestures"
            Title { text: "Try the five poses" }
            Body { text: "Make each pose in turn; the guide moves on when the armband sees it." }
            // While the armband is away; the poses go on where they were
            // once it is back.
            Body {
                objectName: "armbandAway"
                visible: !guideWindow.armbandConnected
                color: theme.text
                text: "Your armband is not connected\u2026"
            }
            ArmbandHint { visible: !guideWindow.armbandConnected }
            Repeater {
                model: root.poses.length
                delegate: RowLayout {
                    spacing: theme.spacing
                    Rectangle {
                        width: 14
                        height: 14
                        radius: 7
                        color: index < root.poseIndex ? theme.accent : "transparent"
                        border.color: index <= root.poseIndex ? theme.accent : theme.mutedText
                        border.width: 2
                    }
                    Text {
                        objectName: "pose" + index
                        text: root.poses[index].title
                        color: index === root.poseIndex ? theme.text : theme.mutedText
                        font.family: theme.fontFamily
                        font.pixelSize: theme.fontSize + 2
                        font.bold: index === root.poseIndex
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }

        GuidePage {
            id: firmwarePage
            pageName: "firmware"
            Title { text: "New firmware for your armband" }
            Body {
                property bool plugged: false
                text: firmwareUpdater.isUpdating ? "Updating\u2026 Keep the armband plugged in."
                      : plugged ? "The armband is plugged in and ready to update."
                      : "A newer firmware is ready. Plug the armband into this computer with its USB cable to update it now."
                Connections {
                    target: detector
                    function onDetectedUsbVavChanged(detected) { parent.plugged = detected }
                }
            }
            Body {
                id: firmwareResult
                objectName: "firmwareResult"
                color: theme.accent
            }
            Connections {
                target: firmwareUpdater
                function onUpdateSucceeded() { firmwareResult.text = "The firmware was updated." }
                function onUpdateFailed() { firmwareResult.text = "The update did not finish. You can try again from the Armband Manager." }
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                ActionButton {
                    objectName: "updateFirmware"
                    text: "Update now"
                    enabled: !firmwareUpdater.isUpdating
                    onClicked: {
                        detector.detectUsbVav(firmwarePage)
                        if (!firmwareUpdater.update())
                            firmwareResult.text = "Plug the armband in with its USB cable, then try again."
                    }
                }
                ActionButton {
                    objectName: "skipFirmware"
                    text: "Later"
                    enabled: !firmwareUpdater.isUpdating
                    onClicked: root.showPage("completed")
                }
            }
        }

        GuidePage {
            pageName: "presentations"
            Title { objectName: "presentationsTitle"; text: root.presentationsTitle }
            Body { text: "Turn Presentation Mode on in the Application Manager, open a slide show, and the armband takes over. Double tap for the next slide. Wave in and hold it for the previous slide." }
            Body { text: "Make a fist to show a pointer while you hold it. Twist the fist to the left to keep the pointer up; double tap to put it away. Twist the fist to the right to zoom in; double tap to zoom out." }
            Body {
                id: twistPractice
                objectName: "twistPractice"
                color: theme.text
                text: "Try it: make a fist and twist it left or right."
                Connections {
                    target: fistTwistDetector
                    function onFistTwistLeftGestureDetected() { twistPractice.text = "Twisted left: that keeps the pointer up." }
                    function onFistTwistRightGestureDetected() { twistPractice.text = "Twisted right: that zooms in." }
                }
            }
            Item { Layout.fillHeight: true }
            ActionButton {
                objectName: "presentationsDone"
                text: "Done"
                onClicked: root.showPage("completed")
            }
        }

        GuidePage {
            pageName: "menuMouseKeyboard"
            Title { objectName: "menuMouseKeyboardTitle"; text: root.menuMouseKeyboardTitle }
            Body { text: "Make a fist and pull down to open the quick-launch menu; move your arm to choose and spread your fingers to open." }
            Body { text: "From the menu, the mouse moves the pointer with your arm, and the keyboard lets you type by pointing at keys." }
            RowLayout {
                spacing: theme.spacing * 2
                ColumnLayout {
                    Body {
                        id: pullDownPractice
                        Layout.preferredWidth: 260
                        color: theme.text
                        text: "Try it: make a fist and pull down."
                    }
                    ProgressBar {
                        id: pullDownProgress
                        objectName: "pullDownProgress"
                        Layout.preferredWidth: 260
                        from: 0
                        to: 1
                    }
                    Connections {
                        target: fistPullDownDetector
                        function onFistPullDownGestureUpdated(progress) { pullDownProgress.value = progress }
                        function onFistPullDownGestureCompleted(succeeded) {
                            pullDownProgress.value = succeeded ? 1 : 0
                            pullDownPractice.text = succeeded ? "That opens the menu." : "Pull a little further."
                        }
                    }
                }
                // Where the pointer would be: move your arm.
                Rectangle {
                    objectName: "pointerPractice"
                    width: 160
                    height: 100
                    color: theme.panel
                    border.color: theme.mutedText
                    Rectangle {
                        width: 10
                        height: 10
                        radius: 5
                        color: theme.accent
                        x: (pointerMover ? pointerMover.x : 0.5) * (parent.width - width)
                        y: (pointerMover ? pointerMover.y : 0.5) * (parent.height - height)
                    }
                }
            }
            Item { Layout.fillHeight: true }
            ActionButton {
                objectName: "menuMouseKeyboardDone"
                text: "Done"
                onClicked: root.showPage("completed")
            }
        }

        GuidePage {
            pageName: "completed"
            Title { text: "You're all set" }
            Body { text: "Your Vav armband is ready. Learn more whenever you like:" }
            GuideLink {
                objectName: "presentationsGuide"
                text: root.presentationsTitle
                contentType: GuideContentType.Presentations
            }
            GuideLink {
                objectName: "menuMouseKeyboardGuide"
                text: root.menuMouseKeyboardTitle
                contentType: GuideContentType.MenuMouseKeyboard
            }
            Item { Layout.fillHeight: true }
            ActionButton {
                objectName: "finish"
                text: "Finish"
                onClicked: guideWindow.closeGuide()
            }
        }
    }

    // The armband the guide works with can arrive after the sync page
    // showed (it connected, or came back after a hub reset), synced already.
    property QtObject shownVav: vav
    onShownVavChanged: {
        if (currentPage === "sync")
            showPage("sync")
    }

    // The dongle page moves on once the adapter is there.
    property bool hostIsConnected: hostConnected
    onHostIsConnectedChanged: {
        if (hostIsConnected && currentPage === "dongle")
            showPage("mac")
    }
}
