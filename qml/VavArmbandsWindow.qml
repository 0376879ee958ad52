import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The armband manager: the paired armbands on the left, the selected one's
// settings, firmware and calibration on the right. The window selects a row
// through vavListModel.setSelectedIndex and brings a tab to the front through
// the jump signals of vavArmbandsWindow.
Rectangle {
    id: root
    objectName: "vavArmbandsWindow"
    width: 760
    height: 500
    color: theme.background

    Style { id: theme }

    // The selected row's roles (the delegate's model object), or null.
    readonly property var row: armbandList.currentItem ? armbandList.currentItem.row : null
    // Kept across the list's resets, so the same armband stays selected.
    property var selectedAddress: 0
    property bool selectedNewRow: false
    // Every show reads the list afresh: a reset means the window is open.
    property bool windowOpen: true

    readonly property int settingsTab: 0
    readonly property int firmwareTab: 1
    readonly property int calibrationTab: 2

    // UTF-8 length of a text, which is what the armband's name limit counts.
    function utf8Length(text) {
        var bytes = 0
        for (var i = 0; i < text.length; ++i) {
            var code = text.charCodeAt(i)
            if (code < 0x80)
                bytes += 1
            else if (code < 0x800)
                bytes += 2
            else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
                bytes += 4
                ++i
            } else
                bytes += 3
        }
        return bytes
    }

    // The address of a MAC text written most significant byte first, as the
    // bootloader drive names its armband ("00-c0-ff-ee-00-01"); 0 when it is
    // not such a text. 48 bits fit a JavaScript number exactly.
    function addressFromDriveText(text) {
        var digits = String(text).replace(/-/g, "")
        if (!/^[0-9a-fA-F]{12}$/.test(digits))
            return 0
        return parseInt(digits, 16)
    }

    function selectRow(index) {
        if (index >= 0 && index < armbandList.count)
            armbandList.currentIndex = index
    }

    // After a reset the rows are made again: find the armband selected before.
    function reselect() {
        for (var i = 0; i < armbandList.count; ++i) {
            var item = armbandList.itemAtIndex(i)
            if (item && (selectedNewRow ? item.row.newItem === true
                                        : !item.row.newItem && item.row.address === selectedAddress)) {
                armbandList.currentIndex = i
                return
            }
        }
        if (armbandList.count > 0)
            armbandList.currentIndex = Math.max(0, Math.min(armbandList.currentIndex, armbandList.count - 1))
    }

    Connections {
        target: vavListModel
        function onSetSelectedIndex(index) { root.selectRow(index) }
        function onModelReset() {
            root.windowOpen = true
            Qt.callLater(root.reselect)
        }
    }

    Connections {
        target: vavArmbandsWindow
        function onShouldJumpToFirmwareUpdate() { tabs.currentIndex = root.firmwareTab }
        function onShouldJumpToCalibrationTab() { tabs.currentIndex = root.calibrationTab }
        function onWindowClosed() { root.windowOpen = false }
    }

    component Label: Text {
        color: theme.text
        font.family: theme.fontFamily
        font.pixelSize: theme.fontSize
        wrapMode: Text.WordWrap
    }

    component SectionTitle: Label {
        Layout.fillWidth: true
        Layout.topMargin: theme.spacing
        color: theme.accent
        font.bold: true
    }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: theme.headerHeight
        color: theme.accent
        Text {
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: "Your Vav armbands"
            color: theme.accentText
            font.family: theme.fontFamily
            font.pixelSize: theme.fontSize
            font.bold: true
        }
        Button {
            objectName: "guideButton"
            anchors { right: parent.right; rightMargin: theme.margin; verticalCenter: parent.verticalCenter }
            height: parent.height - 6
            flat: true
            text: "Open the guide"
            palette.windowText: theme.accentText
            onClicked: vavArmbandsWindow.showGuide()
        }
    }

    Rectangle {
        id: adapterBanner
        objectName: "adapterMissing"
        anchors { left: parent.left; right: parent.right; top: header.bottom }
        height: visible ? 28 : 0
        visible: !hostConnected
        color: "#fdecc8"
        Label {
            anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
            text: "The Bluetooth adapter is not plugged in: armbands cannot connect."
        }
    }

    // The list of armbands.
    Rectangle {
        id: listPane
        anchors { left: parent.left; top: adapterBanner.bottom; bottom: parent.bottom; margins: theme.margin }
        width: 240
        color: theme.panel
        border.color: "#dadce0"

        ListView {
            id: armbandList
            objectName: "armbandList"
            anchors { left: parent.left; right: parent.right; top: parent.top; bottom: pairBar.top; margins: 1 }
            clip: true
            model: vavListModel
            currentIndex: -1
            onCurrentItemChanged: {
                if (!currentItem)
                    return
                root.selectedNewRow = currentItem.row.newItem === true
                if (!root.selectedNewRow)
                    root.selectedAddress = currentItem.row.address
            }
            onCountChanged: if (currentIndex < 0 && count > 0) currentIndex = 0

            delegate: Rectangle {
                id: rowItem
                objectName: "armbandRow" + index
                readonly property var row: model
                width: ListView.view.width
                height: 52
                color: ListView.isCurrentItem ? "#fbe3d9" : "transparent"

                Rectangle {
                    id: dot
                    anchors { left: parent.left; leftMargin: theme.margin; verticalCenter: parent.verticalCenter }
                    width: 10
                    height: 10
                    radius: 5
                    color: model.connected ? "#2ab04a" : (model.attaching || model.newItem ? "#f4b400" : "#bdc1c6")
                }
                Column {
                    anchors { left: dot.right; leftMargin: theme.spacing; right: parent.right
                              rightMargin: theme.spacing; verticalCenter: parent.verticalCenter }
                    Text {
                        width: parent.width
                        text: model.name
                        elide: Text.ElideRight
                        color: theme.text
                        font.family: theme.fontFamily
                        font.pixelSize: theme.fontSize
                        font.bold: model.preferred
                    }
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        color: theme.mutedText
                        font.family: theme.fontFamily
                        font.pixelSize: theme.smallFontSize
                        text: model.newItem ? "Looking for an armband…"
                              : model.connected ? "Connected · battery " + model.batteryStatusString
                              : model.attaching ? "Connecting…"
                              : model.attached ? "Not connected" : "Disconnected"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: rowItem.ListView.view.currentIndex = index
                }
                // Counted while it lives: a row's kind only changes through a
                // reset, which makes its delegate anew.
                property bool countedAsNew: false
                Component.onCompleted: {
                    if (model.newItem === true) {
                        countedAsNew = true
                        pairingNew.rows += 1
                    }
                }
                Component.onDestruction: if (countedAsNew) pairingNew.rows -= 1
            }
        }

        Label {
            anchors.centerIn: armbandList
            width: armbandList.width - 2 * theme.margin
            horizontalAlignment: Text.AlignHCenter
            visible: armbandList.count === 0
            color: theme.mutedText
            text: "No armband is paired yet."
        }

        RowLayout {
            id: pairBar
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: theme.spacing }
            Button {
                objectName: "pairButton"
                Layout.fillWidth: true
                visible: !pairingNew.active
                enabled: hostConnected
                text: "Pair a new armband"
                onClicked: vavListModel.pairWithNewVav()
            }
            Button {
                objectName: "cancelPairingButton"
                Layout.fillWidth: true
                visible: pairingNew.active
                text: "Stop looking"
                onClicked: vavListModel.cancelPairingWithNewVav()
            }
        }

        // Whether the list holds the row of an armband still to come.
        QtObject {
            id: pairingNew
            property int rows: 0
            readonly property bool active: rows > 0
        }
    }

    // The selected armband.
    Item {
        id: detailPane
        anchors { left: listPane.right; right: parent.right; top: adapterBanner.bottom; bottom: parent.bottom
                  margins: theme.margin }

        Label {
            anchors.centerIn: parent
            visible: root.row === null
            color: theme.mutedText
            text: "Pair an armband to set it up here."
        }

        Column {
            objectName: "newArmbandPane"
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: theme.margin }
            spacing: theme.spacing
            visible: root.row !== null && root.row.newItem === true
            Label {
                width: parent.width
                text: "Looking for a new armband. Wear it, keep it close to the Bluetooth adapter and wait for it "
                      + "to show up in the list."
            }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            visible: root.row !== null && root.row.newItem !== true

            TabBar {
                id: tabs
                objectName: "tabs"
                Layout.fillWidth: true
                // The tabs behind: light, with dark text.
                palette.dark: "#e4e4e1"
                palette.brightText: theme.mutedText
                TabButton { objectName: "settingsTab"; text: "Settings" }
                TabButton { objectName: "firmwareTab"; text: "Firmware" }
                TabButton { objectName: "calibrationTab"; text: "Calibration" }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: theme.panel
                border.color: "#dadce0"

                // Pages anchored, not stacked in a layout: a page whose content
                // grows or shrinks then re-lays out itself alone.
                Item {
                    anchors { fill: parent; margins: theme.margin }

                    SettingsPage {
                        anchors.fill: parent
                        visible: tabs.currentIndex === root.settingsTab
                    }
                    FirmwarePage {
                        anchors.fill: parent
                        visible: tabs.currentIndex === root.firmwareTab
                    }
                    CalibrationPage {
                        anchors.fill: parent
                        visible: tabs.currentIndex === root.calibrationTab
                    }
                }
            }
        }
    }

    component SettingsPage: ColumnLayout {
        readonly property var row: root.row && !root.row.newItem ? root.row : null
        readonly property bool live: row !== null && row.connected === true
        spacing: theme.spacing

        // Another armband (or the same one's row made again): its stored
        // name comes back and the last sleep result goes.
        onRowChanged: {
            nameField.text = row ? row.name : ""
            sleepResult.text = ""
        }

        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                placeholderText: "Armband name"
                selectByMouse: true
                Component.onCompleted: text = settings.row ? settings.row.name : ""
                readonly property int byteLength: root.utf8Length(text)
                readonly property bool acceptable: text.trim().length > 0 && byteLength <= maxNameLength
                color: byteLength > maxNameLength ? "#c5221f" : theme.text
                onAccepted: if (renameButton.enabled) renameButton.clicked()
            }
            Button {
                id: renameButton
                objectName: "renameButton"
                text: "Rename"
                enabled: settings.live && nameField.acceptable && settings.row && nameField.text !== settings.row.name
                onClicked: vavListModel.setName(settings.row.address, nameField.text)
            }
        }
        Label {
            objectName: "nameHint"
            Layout.fillWidth: true
            color: theme.mutedText
            font.pixelSize: theme.smallFontSize
            text: nameField.byteLength > maxNameLength ? "That name is too long for the armband."
                  : settings.live ? "The armband keeps its name." : "Connect the armband to rename it."
        }

        Label {
            objectName: "armbandStatus"
            Layout.fillWidth: true
            text: settings.row === null ? ""
                  : settings.row.connected ? "Connected. Battery " + settings.row.batteryStatusString
                                             + (settings.row.batteryLevel >= 0 ? " (" + settings.row.batteryLevel + "%)" : "") + "."
                  : settings.row.attaching ? "Connecting…"
                  : "Not connected."
        }

        Switch {
            objectName: "attachedSwitch"
            text: "Connect to this armband"
            checked: settings.row !== null && (settings.row.attached || settings.row.attaching)
            enabled: settings.row !== null && hostConnected
            onToggled: {
                var address = settings.row.address
                if (checked)
                    vavListModel.setAttached(address, true)
                else if (settings.row.attaching && !settings.row.attached)
                    vavListModel.stopAttaching(address)
                else
                    vavListModel.setAttached(address, false)
            }
        }

        RowLayout {
            Button {
                objectName: "vibrateButton"
                text: "Vibrate"
                enabled: settings.live
                onClicked: vavListModel.vibrate(settings.row.address)
            }
            Button {
                objectName: "deepSleepButton"
                text: "Put to sleep"
                enabled: settings.live
                onClicked: sleepResult.text = vavListModel.deepSleep(settings.row.address)
                           ? "The armband is going to sleep. Plug it in to wake it."
                           : "The armband could not be put to sleep."
            }
            Button {
                objectName: "unpairButton"
                text: "Forget this armband"
                enabled: settings.row !== null
                onClicked: vavListModel.unpair(settings.row.address)
            }
        }
        Label {
            id: sleepResult
            objectName: "sleepResult"
            Layout.fillWidth: true
            color: theme.mutedText
            visible: text.length > 0
        }

        SectionTitle { text: "Gesture display" }
        CheckBox {
            objectName: "showGesturesCheck"
            text: "Show this armband's gestures on screen"
            checked: settings.row !== null && settings.row.showVavGestures
            enabled: settings.row !== null
            onToggled: vavListModel.setShowVavGestures(settings.row.address, checked)
        }
        CheckBox {
            objectName: "hideWhenLockedCheck"
            text: "Hide them while the armband is locked"
            checked: settings.row !== null && settings.row.hideOverlayWhenLocked
            enabled: settings.row !== null
            onToggled: vavListModel.setHideOverlayWhenLocked(settings.row.address, checked)
        }
        Button {
            objectName: "nextScreenButton"
            text: "Move the display to the next screen"
            flat: true
            onClicked: vavListModel.toggleGestureDisplay()
        }
        Item { Layout.fillHeight: true }

        id: settings
    }

    component FirmwarePage: ColumnLayout {
        id: firmware
        readonly property var row: root.row && !root.row.newItem ? root.row : null
        // Bumped when the cache or the stored version may have changed, so
        // the offer is asked again.
        property int generation: 0
        readonly property bool updateAvailable: {
            generation
            return row !== null && firmwareUpdater.canUpdate("", row.firmware)
        }
        property bool driveFound: false
        property var driveAddress: 0
        readonly property bool driveIsThisArmband: driveFound && row !== null && driveAddress === row.address
        // "", "succeeded" or "failed": how the last update started here ended.
        property string outcome: ""
        // Drive detection runs while this tab is in front of an open window.
        readonly property bool shown: root.windowOpen && tabs.currentIndex === root.firmwareTab && row !== null
        spacing: theme.spacing

        onShownChanged: {
            if (shown) {
                driveFound = false
                detector.detectUsbVav(firmware)
            } else if (!firmwareUpdater.isUpdating) {
                detector.stopDetectingUsbVav(firmware)
            }
        }
        onRowChanged: outcome = ""

        Connections {
            target: detector
            function onDetectedUsbVavChanged(detected, macAddress) {
                firmware.driveFound = detected
                firmware.driveAddress = detected ? root.addressFromDriveText(macAddress) : 0
            }
        }
        Connections {
            target: firmwareUpdater
            function onUpdateSucceeded() { firmware.outcome = "succeeded"; firmware.generation++ }
            function onUpdateFailed() { firmware.outcome = "failed"; firmware.generation++ }
        }

        Label {
            objectName: "firmwareVersion"
            Layout.fillWidth: true
            font.bold: true
            text: firmware.row === null ? "" : "Firmware " + firmware.row.firmwareDisplayString
        }
        Label {
            objectName: "firmwareOffer"
            Layout.fillWidth: true
            text: firmware.updateAvailable ? "A firmware update is available for this armband."
                                           : "This armband's firmware is up to date."
        }

        SectionTitle { text: "Update through USB"; visible: firmware.updateAvailable || firmwareUpdater.isUpdating }
        Label {
            objectName: "firmwareSteps"
            Layout.fillWidth: true
            visible: firmware.updateAvailable && !firmwareUpdater.isUpdating
            text: firmware.driveIsThisArmband ? "The armband is plugged in and ready."
                  : firmware.driveFound ? "Another armband is plugged in. Plug in this one instead."
                  : "Plug the armband into this computer with its USB cable."
        }
        Button {
            objectName: "updateFirmwareButton"
            text: "Update firmware"
            visible: firmware.updateAvailable || firmwareUpdater.isUpdating
            enabled: firmware.updateAvailable && firmware.driveIsThisArmband && !firmwareUpdater.isUpdating
            palette.button: enabled ? theme.accent : "#e0e0e0"
            palette.buttonText: theme.accentText
            onClicked: {
                firmware.outcome = ""
                if (!firmwareUpdater.update())
                    firmware.outcome = "failed"
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: firmwareUpdater.isUpdating
            BusyIndicator { running: firmwareUpdater.isUpdating; Layout.preferredWidth: 32; Layout.preferredHeight: 32 }
            Label { Layout.fillWidth: true; wrapMode: Text.NoWrap; text: "Updating… keep the armband plugged in." }
        }
        Label {
            objectName: "firmwareResult"
            Layout.fillWidth: true
            visible: firmware.outcome !== ""
            color: firmware.outcome === "failed" ? "#c5221f" : "#188038"
            text: firmware.outcome === "succeeded" ? "The firmware was updated. Unplug the armband to restart it."
                  : "The firmware update did not finish. Unplug the armband, plug it in again and retry."
        }
        Item { Layout.fillHeight: true }
    }

    component CalibrationPage: ColumnLayout {
        id: calibration
        readonly property var row: root.row && !root.row.newItem ? root.row : null
        readonly property bool live: row !== null && row.connected === true
        spacing: theme.spacing

        function choose(type) {
            vavListModel.setClassifier(row.address, type)
            vavArmbandsWindow.recordClassifierTypeChangedEvent(row.address, type)
        }

        Label {
            Layout.fillWidth: true
            text: "Which profile recognises your poses"
        }
        RadioButton {
            objectName: "builtInClassifier"
            text: "Standard profile"
            enabled: calibration.live
            checked: calibration.row !== null && calibration.row.classifierType === 0
            onToggled: if (checked) calibration.choose(0)
        }
        RadioButton {
            objectName: "customClassifier"
            text: "My custom profile"
            enabled: calibration.live && calibration.row.hasCustomClassifier
            checked: calibration.row !== null && calibration.row.classifierType === 1
            onToggled: if (checked) calibration.choose(1)
        }
        Label {
            Layout.fillWidth: true
            color: theme.mutedText
            text: calibration.live ? "A custom profile learns your own poses: you hold each one for a few seconds."
                                   : "Connect the armband to change its profile."
        }
        Button {
            objectName: "createProfileButton"
            text: "Create a custom profile…"
            enabled: calibration.live
            onClicked: {
                vavArmbandsWindow.recordCreateCustomClassifierEvent(calibration.row.address)
                trainer.createCustomProfile(calibration.row.address)
            }
        }
        Item { Layout.fillHeight: true }
    }
}
