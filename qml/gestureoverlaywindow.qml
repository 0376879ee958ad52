import QtQuick 2.15

// One armband's badge: its pose or lock, the sync prompt, the warm-up panel
// and the progress of the advanced gestures. Context: "gestureOverlay",
// "vav" and "advancedGestureProvider" (may be null).
Item {
    id: root

    readonly property int badgeSize: 115
    readonly property int panelWidth: 190
    // The armband object goes before this window when the hub resets.
    readonly property bool hasVav: vav !== null
    readonly property var mac: hasVav ? vav.macAddress() : 0
    readonly property bool synced: hasVav && vav.armSynced
    readonly property bool locked: hasVav && !vav.isUnlocked
    readonly property bool cold: hasVav && vav.warmupState === 1
    readonly property bool customClassifier: hasVav && vav.classifierType === 1
    readonly property bool leftArm: hasVav && vav.arm === 1
    readonly property int pose: hasVav ? vav.poseType : 0
    property bool warmupMinimised: false
    property bool warmupResultArrived: false
    readonly property bool warmupPanelShown: synced && cold && !warmupMinimised
    readonly property bool warmupIconShown: synced && cold && !(warmupResultArrived && !warmupPanelShown)
    // Whether the content is in, or sliding in.
    property bool shown: false
    // How far the content is slid out, in widths: the content follows a
    // change of width (the warm-up panel) wherever it stands.
    property real slide: 1
    // -1: no advanced gesture; 0: fist twist; 1: pose hold.
    property int gestureType: -1
    property real gestureProgress: 0

    width: warmupPanelShown ? 335 : 145
    height: 140

    Style { id: theme }

    function poseFile(pose) {
        switch (pose) {
        case 0: return "ready.png"
        case 1: return "fist.png"
        case 2: return "wave-left.png"
        case 3: return "wave-right.png"
        case 4: return "finger-spread.png"
        case 5: return "double-tap.png"
        }
        return "ready.png"
    }

    function shouldShow() {
        if (syncedMessageTimer.running)
            return true
        if (gestureOverlay.shouldForceHideWindows)
            return false
        if (warmupPanelShown || !synced)
            return true
        if (!gestureOverlay.shouldHideOverlayWhenLocked(mac))
            return true
        return !locked
    }

    function evaluate() {
        var show = shouldShow()
        if (show === shown)
            return
        shown = show
        if (show) {
            gestureOverlay.setWindowVisibility(mac, true)
            slideOut.stop()
            slideIn.start()
        } else {
            slideIn.stop()
            slideOut.start()
        }
    }

    Component.onCompleted: evaluate()
    onWarmupPanelShownChanged: evaluate()

    Timer {
        id: syncedMessageTimer
        interval: 1800
        onTriggered: root.evaluate()
    }

    // A warm-up that ends this soon after the sync needs no panel.
    Timer {
        id: quickWarmupTimer
        interval: 5000
    }

    Connections {
        target: vav
        function onArmSynced() {
            root.warmupMinimised = false
            root.warmupResultArrived = false
            quickWarmupTimer.restart()
            syncedMessageTimer.restart()
            root.evaluate()
        }
        function onArmUnsynced() { root.evaluate() }
        function onLocked() { root.evaluate() }
        function onUnlocked() { root.evaluate() }
        function onWarmupCompleted() {
            root.warmupResultArrived = true
            if (quickWarmupTimer.running)
                root.warmupMinimised = true
            root.evaluate()
        }
    }

    Connections {
        target: gestureOverlay
        function onHideOverlayWhenLockedChanged(macAddress, hide) {
            if (macAddress === root.mac)
                root.evaluate()
        }
        function onShouldForceHideWindowsChanged(hide) { root.evaluate() }
    }

    Connections {
        target: advancedGestureProvider
        ignoreUnknownSignals: true
        // The provider's MACs reach QML wrapped, not as numbers.
        function onBegan(type, macAddress) {
            if (Number(macAddress) !== root.mac)
                return
            root.gestureType = type
            root.gestureProgress = 0
        }
        function onProgressChanged(progress, type, macAddress) {
            if (Number(macAddress) === root.mac && type === root.gestureType)
                root.gestureProgress = progress
        }
        function onCancelled(type, macAddress) {
            if (Number(macAddress) === root.mac && type === root.gestureType)
                root.gestureType = -1
        }
    }

    NumberAnimation {
        id: slideIn
        target: root
        property: "slide"
        to: 0
        duration: 500
        easing.type: Easing.InOutQuad
    }
    NumberAnimation {
        id: slideOut
        target: root
        property: "slide"
        to: 1
        duration: 500
        easing.type: Easing.InOutQuad
        onStopped: if (!root.shown) gestureOverlay.setWindowVisibility(root.mac, false)
    }

    Item {
        id: content
        objectName: "content"
        width: root.width
        height: root.height
        x: root.slide * root.width

        Rectangle {
            id: warmupPanel
            objectName: "warmupPanel"
            visible: root.warmupPanelShown
            anchors.right: badge.left
            anchors.rightMargin: -20
            anchors.verticalCenter: badge.verticalCenter
            width: root.panelWidth + 20
            height: 100
            radius: 12
            color: "#e6131d28"

            Column {
                x: 12
                y: 10
                width: root.panelWidth - 24
                spacing: 6
                Text {
                    width: parent.width
                    text: "Vav is warming up"
                    color: "white"
                    font.family: theme.fontFamily
                    font.pixelSize: 12
                    font.bold: true
                }
                Text {
                    width: parent.width
                    text: "Wear it a few minutes\nfor the best results."
                    color: "#b0b8c0"
                    font.family: theme.fontFamily
                    font.pixelSize: 9
                }
                Rectangle {
                    objectName: "resyncButton"
                    width: 70
                    height: 20
                    radius: 4
                    color: theme.accent
                    Text {
                        anchors.centerIn: parent
                        text: "Re-sync"
                        color: "white"
                        font.family: theme.fontFamily
                        font.pixelSize: 9
                        font.bold: true
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: root.hasVav
                        onClicked: {
                            vav.forceExpectCalibrationGesture()
                            vav.notifyUserAction()
                            gestureOverlay.onWarmupUnsyncButtonClicked(vav.macAddressAsString(),
                                                                       vav.firmwareVersionAsString())
                        }
                    }
                }
            }
            Text {
                objectName: "minimiseButton"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.topMargin: 4
                anchors.rightMargin: 26
                text: "\u2013"
                color: "white"
                font.family: theme.fontFamily
                font.pixelSize: 14
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    onClicked: root.warmupMinimised = true
                }
            }
        }

        Rectangle {
            id: badge
            objectName: "badge"
            width: root.badgeSize
            height: root.badgeSize
            radius: width / 2
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            color: "#e6131d28"
            border.color: root.customClassifier ? "#faba31" : "transparent"
            border.width: 3

            MouseArea {
                anchors.fill: parent
                enabled: root.customClassifier
                onClicked: gestureOverlay.jumpToCalibrationProfile(root.mac)
            }

            Image {
                id: poseImage
                objectName: "poseImage"
                anchors.centerIn: parent
                width: 80
                height: 80
                visible: root.synced && !syncedText.visible
                source: root.locked ? "assets/overlay/locked.png" : "assets/overlay/" + root.poseFile(root.pose)
                mirror: root.leftArm && !root.locked
            }

            Column {
                objectName: "syncPrompt"
                anchors.centerIn: parent
                visible: !root.synced
                spacing: 4
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Sync Vav"
                    color: "white"
                    font.family: theme.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: "Wave-Out and hold\nto sync Vav."
                    color: "#b0b8c0"
                    font.family: theme.fontFamily
                    font.pixelSize: 9
                }
            }

            Text {
                id: syncedText
                objectName: "syncedText"
                anchors.centerIn: parent
                visible: root.synced && syncedMessageTimer.running
                text: "Vav is synced!"
                color: "white"
                font.family: theme.fontFamily
                font.pixelSize: 11
                font.bold: true
            }

            // Pose hold: three dots that fill as the hold goes on.
            Row {
                objectName: "holdDots"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                spacing: 6
                visible: root.gestureType === 1
                Repeater {
                    model: 3
                    Rectangle {
                        width: 7
                        height: 7
                        radius: 3.5
                        color: root.gestureProgress >= (index + 1) / 3 - 0.01 ? theme.accent : "#50ffffff"
                    }
                }
            }
        }

        Image {
            objectName: "warmupIcon"
            visible: root.warmupIconShown
            source: "assets/overlay/warmup.png"
            anchors.left: badge.left
            anchors.top: badge.top
            MouseArea {
                anchors.fill: parent
                onClicked: root.warmupMinimised = !root.warmupMinimised
            }
        }

        // Fist twist: pointer to the left, zoom to the right.
        Item {
            objectName: "twistProgress"
            visible: root.gestureType === 0
            anchors.horizontalCenter: badge.horizontalCenter
            anchors.bottom: badge.top
            anchors.bottomMargin: 2
            width: root.badgeSize
            height: 20
            Image { anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; width: 18; height: 18; source: "assets/overlay/twist-pointer.png" }
            Image { anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter; width: 18; height: 18; source: "assets/overlay/twist-zoom.png" }
            Rectangle {
                id: track
                x: 22
                width: parent.width - 44
                height: 4
                radius: 2
                anchors.verticalCenter: parent.verticalCenter
                color: "#80131d28"
            }
            Rectangle {
                objectName: "twistKnob"
                width: 10
                height: 10
                radius: 5
                anchors.verticalCenter: parent.verticalCenter
                x: track.x + track.width / 2 + Math.max(-1, Math.min(1, root.gestureProgress)) * track.width / 2 - width / 2
                color: theme.accent
            }
        }
    }
}
