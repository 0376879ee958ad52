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
        case RegistrationState.RequestFailed: return "The registration service could not be reached. You can try again or skip this step."
        case RegistrationState.Registered: return "Your armband is registered."
        default: return ""
        }
    }

    property int registration: RegistrationState.Unknown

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
        if (currentPage === "register") {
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
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: guideContentType === GuideContentType.Presentations ? "Presentations"
                : guideContentType === GuideContentType.MenuMouseKeyboard ? "Menu, Mouse and Keyboard"
                : "Getting Started"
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
                // Enter goes on only where the button would.
                onAccepted: {
                    if (macNext.enabled)
                        macNext.clicked()
                }
            }
            Body {
                objectName: "macError"
                visible: macField.text.length > 0 && !root.macPattern.test(macField.text.trim())
                color: theme.accent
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
                text: "That name is too long."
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
                text: hostConnected ? "Keep the armband close to the Bluetooth adapter. If it is asleep, plug it into USB for a moment to wake it."
                                    : "The Bluetooth adapter is not plugged in. Plug it in to go on."
            }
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
                Layout.preferredWidth: 320
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
                placeholderText: "you@example.com"
                inputMethodHints: Qt.ImhEmailCharactersOnly
            }
            CheckBox {
                id: marketing
                objectName: "marketingChoice"
                text: "Send me news and offers by e-mail"
                font.family: theme.fontFamily
                font.pixelSize: theme.fontSize
            }
            Body {
                objectName: "registrationStatus"
                text: root.registrationText(root.registration)
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                ActionButton {
                    objectName: "registerButton"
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
                text: !vav ? "Waiting for your armband to connect\u2026" : vav.armSynced ? "Synced." : "Waiting for the sync gesture\u2026"
            }
            Item { Layout.fillHeight: true }
        }

        GuidePage {
            pageName: "gestures"
            Title { text: "Try the five poses" }
            Body { text: "Make each pose in turn; the guide moves on when the armband sees it." }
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
            Title { text: "Presentations" }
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
            Title { text: "Menu, mouse and keyboard" }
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
                text: "Presentations guide"
                contentType: GuideContentType.Presentations
            }
            GuideLink {
                objectName: "menuMouseKeyboardGuide"
                text: "Menu, mouse and keyboard guide"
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
