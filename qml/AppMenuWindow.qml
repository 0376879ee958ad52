import QtQuick 2.2
import QtQuick.Controls 1.1
import QtGraphicalEffects 1.0

// The quick-launch menu: a list of rows that hangs from a tab at the top of
// the screen. The C++ side drives the menu's height and reaches the functions
// and names below by name.
Item {
    id: root

    signal animationDidStop()
    signal itemDidActivate()
    signal itemDidDeactivate()

    readonly property alias menuWrapper: wrapper
    readonly property alias listView: list
    property bool mirrorPoses: false

    readonly property int scrollMargin: 44
    readonly property int scrollAmount: 6
    readonly property int sectionHeaderHeight: 35
    readonly property int cellHeight: 88
    readonly property int tabHeight: 44
    readonly property color menuColour: "#ee131d28"
    readonly property color errorColour: "#c5221f"

    // The item's own scale, about the top centre.
    transformOrigin: Item.Top

    Style { id: theme }

    function scrollToTop() {
        list.contentY = 0
    }

    function currentIndex() {
        return list.currentIndex
    }

    // Keeps the indicator inside the list; (x, y) in window coordinates.
    function movePointerToPoint(x, y) {
        var half = indicator.height / 2
        var centreY = Math.max(listArea.y + half, Math.min(y, listArea.y + listArea.height - half))
        indicator.y = centreY - half
    }

    function selectItemAtPoint(x, y) {
        x -= wrapper.x
        y += list.contentY
        if (y >= list.contentHeight)
            y = list.contentHeight - 1
        if (y < 1)
            y = 1
        list.currentIndex = nearestItemToPoint(x, y)
        if (y < list.contentY + scrollMargin)
            list.contentY -= scrollAmount
        else if (y > list.contentY + list.height - scrollMargin)
            list.contentY += scrollAmount
        list.returnToBounds()
    }

    // A point on a section header takes the row half a header above or below.
    function nearestItemToPoint(x, y) {
        var index = list.indexAt(x, y)
        if (index !== -1)
            return index
        var half = sectionHeaderHeight / 2
        if (y - half < 1)
            return 0
        if (y + half >= list.contentHeight)
            return list.count - 1
        index = list.indexAt(x, y - half)
        if (index !== -1)
            return index
        return list.indexAt(x, y + half)
    }

    function activateSelectedItem() {
        var item = list.currentItem
        list.currentIndex = -1
        if (item)
            item.state = "activate"
    }

    function deactivateSelectedItem() {
        var item = list.currentItem
        list.currentIndex = -1
        if (item)
            item.state = "deactivate"
    }

    Item {
        id: wrapper
        objectName: "menuWrapper"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        height: 0

        Behavior on height {
            NumberAnimation {
                duration: 750
                easing.type: Easing.OutElastic
                easing.amplitude: 1.0
                onRunningChanged: if (!running) root.animationDidStop()
            }
        }

        RectangularGlow {
            anchors.fill: listArea
            visible: listArea.height > 0
            glowRadius: 8
            spread: 0.1
            color: "#60000000"
            cornerRadius: 8
        }

        Rectangle {
            id: listArea
            objectName: "listArea"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: Math.max(0, wrapper.height - root.tabHeight)
            color: root.menuColour
            clip: true

            ListView {
                id: list
                objectName: "list"
                anchors.fill: parent
                model: appMenuModel
                interactive: false
                currentIndex: -1
                highlightFollowsCurrentItem: false
                boundsBehavior: Flickable.StopAtBounds

                section.property: "sectionTitle"
                section.delegate: Item {
                    width: list.width
                    height: root.sectionHeaderHeight
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: section
                        color: "white"
                        font.family: theme.fontFamily
                        font.pixelSize: 10
                        font.bold: true
                        font.letterSpacing: 1
                    }
                }

                delegate: Item {
                    id: cellRoot
                    objectName: "cell" + index
                    width: list.width
                    height: root.cellHeight
                    clip: true

                    readonly property bool toggleable: (!isActive && canActivate) || (isActive && canDeactivate)
                    readonly property int slideSign: isActive ? -1 : 1

                    Image {
                        id: poseImage
                        objectName: "poseImage"
                        source: "assets/app_menu/finger-spread.png"
                        width: 45
                        height: 45
                        anchors.verticalCenter: parent.verticalCenter
                        x: cellRoot.slideSign > 0 ? 5 : parent.width - width - 5
                        mirror: root.mirrorPoses
                        opacity: 0
                    }

                    Rectangle {
                        id: cell
                        objectName: "cell"
                        width: parent.width
                        height: parent.height
                        color: "transparent"

                        Image {
                            id: icon
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            width: 75
                            height: 75
                            source: imageSource
                        }
                        Column {
                            anchors.left: icon.right
                            anchors.leftMargin: 14
                            anchors.right: parent.right
                            anchors.rightMargin: 14
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            Text {
                                width: parent.width
                                text: name
                                color: "white"
                                elide: Text.ElideRight
                                font.family: theme.fontFamily
                                font.pixelSize: 16
                            }
                            Text {
                                width: parent.width
                                text: isActive ? "ACTIVE" : disabledMessage
                                visible: text !== ""
                                color: isActive ? theme.accent : "#b0b8c0"
                                elide: Text.ElideRight
                                font.family: theme.fontFamily
                                font.pixelSize: 9
                                font.bold: true
                            }
                        }
                    }

                    states: [
                        State {
                            name: "highlighted"
                            when: cellRoot.ListView.isCurrentItem && cellRoot.toggleable
                            PropertyChanges {
                                target: cell
                                color: isActive ? root.errorColour : theme.accent
                                x: 55 * cellRoot.slideSign
                            }
                            PropertyChanges { target: poseImage; opacity: 1 }
                        },
                        State {
                            name: "activate"
                            PropertyChanges { target: cell; x: cellRoot.width; color: theme.accent }
                        },
                        State {
                            name: "deactivate"
                            PropertyChanges { target: cell; x: -cellRoot.width; color: root.errorColour }
                        }
                    ]

                    transitions: [
                        Transition {
                            to: "activate"
                            SequentialAnimation {
                                NumberAnimation { target: cell; property: "x"; duration: 250; easing.type: Easing.InOutCubic }
                                ScriptAction {
                                    script: {
                                        cellRoot.state = ""
                                        root.itemDidActivate()
                                    }
                                }
                            }
                        },
                        Transition {
                            to: "deactivate"
                            SequentialAnimation {
                                NumberAnimation { target: cell; property: "x"; duration: 250; easing.type: Easing.InOutCubic }
                                ScriptAction {
                                    script: {
                                        cellRoot.state = ""
                                        root.itemDidDeactivate()
                                    }
                                }
                            }
                        },
                        Transition {
                            NumberAnimation { properties: "x,opacity"; duration: 250; easing.type: Easing.InOutCubic }
                            ColorAnimation { duration: 250 }
                        }
                    ]
                }
            }

            Image {
                id: indicator
                objectName: "indicator"
                source: "assets/app_menu/triangle.png"
                anchors.right: parent.right
                y: 0
                visible: list.count > 0
            }
        }

        Image {
            id: tab
            objectName: "tab"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width
            height: Math.min(root.tabHeight, wrapper.height)
            fillMode: Image.PreserveAspectFit
            verticalAlignment: Image.AlignBottom
            source: "assets/app_menu/menu-grippy.png"
        }
    }
}
