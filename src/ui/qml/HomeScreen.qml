import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQml.Models
import Quillbox 1.0

// The paired device: new-drive offers, the status card, the shared folders and the footer.
Page {
    id: screen
    Accessible.name: "Pellomar home"
    property AgentController controller
    readonly property bool dark: Material.theme === Material.Dark
    signal back

    HomeViewModel {
        id: vm
        objectName: "homeModel"
        controller: screen.controller
        activity: activity
        onPickFolder: {
            folderDialog.parentWindow = screen.Window.window
            folderDialog.open()
        }
        onMessage: (text, milliseconds) => snackBar.show(text, milliseconds)
        onConfirmShare: (path, text) => {
            shareDialog.root = path
            shareDialog.text = text
            shareDialog.open()
        }
    }

    ActivityViewModel {
        id: activity
        objectName: "activityModel"
        controller: screen.controller
        onMessage: (text, milliseconds) => snackBar.show(text, milliseconds)
    }

    header: TitleBar {
        title: "Pellomar"
        onBackClicked: screen.back()
        IconButton {
            objectName: "transfersButton"
            iconName: "swap_vert"
            tip: "Transfers"
            onClicked: transfersScreen.open()
        }
        IconButton {
            objectName: "settingsButton"
            iconName: "settings"
            tip: "Settings"
            onClicked: settingsScreen.open()
        }
        IconButton {
            objectName: "unpairButton"
            iconName: "logout"
            tip: "Unpair"
            onClicked: unpairDialog.open()
        }
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: list.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            Accessible.name: "Scroll"
        }

        ColumnLayout {
            id: list
            x: (scroll.width - width) / 2
            width: Math.min(640, scroll.width - 32)
            spacing: 12

            Item {
                implicitHeight: 4
            }

            Repeater {
                objectName: "newDrives"
                model: vm.newDrives
                delegate: Rectangle {
                    id: driveCard
                    required property var modelData
                    required property int index
                    objectName: "newDrive" + index
                    Layout.fillWidth: true
                    implicitHeight: driveColumn.implicitHeight + 32
                    radius: 14
                    color: ThemeColors.primaryContainer(screen.dark)

                    ColumnLayout {
                        id: driveColumn
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 8
                        RowLayout {
                            spacing: 10
                            Layout.fillWidth: true
                            MaterialIcon {
                                name: "usb"
                                color: ThemeColors.onPrimaryContainer(screen.dark)
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: driveCard.modelData.title
                                color: ThemeColors.onPrimaryContainer(screen.dark)
                                font.weight: Font.DemiBold
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: "Share it with Pellomar so you can reach its files from your other devices?"
                            color: ThemeColors.onPrimaryContainer(screen.dark)
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        RowLayout {
                            Layout.alignment: Qt.AlignRight
                            spacing: 8
                            TextButton {
                                objectName: "notNowButton"
                                text: "Not now"
                                onClicked: vm.decideNewDrive(driveCard.index, false)
                            }
                            FilledButton {
                                objectName: "shareDriveButton"
                                text: "Share it"
                                onClicked: vm.decideNewDrive(driveCard.index, true)
                            }
                        }
                    }
                }
            }

            Rectangle {
                id: previousCard
                objectName: "previousRoots"
                visible: vm.previousRoots.length > 0
                Layout.fillWidth: true
                implicitHeight: previousColumn.implicitHeight + 32
                radius: 14
                color: ThemeColors.primaryContainer(screen.dark)

                ColumnLayout {
                    id: previousColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        MaterialIcon {
                            name: "history"
                            color: ThemeColors.onPrimaryContainer(screen.dark)
                            Layout.alignment: Qt.AlignTop
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: vm.previousRootsTitle
                            color: ThemeColors.onPrimaryContainer(screen.dark)
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    Repeater {
                        model: vm.previousRoots
                        delegate: Label {
                            textFormat: Text.PlainText
                            required property string modelData
                            text: modelData
                            color: ThemeColors.onPrimaryContainer(screen.dark)
                            elide: Text.ElideLeft
                            Layout.fillWidth: true
                            Layout.leftMargin: 34
                        }
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        spacing: 8
                        TextButton {
                            objectName: "declinePreviousButton"
                            text: "Not now"
                            onClicked: vm.restorePreviousRoots(false)
                        }
                        FilledButton {
                            objectName: "sharePreviousButton"
                            text: "Share again"
                            onClicked: vm.restorePreviousRoots(true)
                        }
                    }
                }
            }

            Pane {
                id: statusCard
                objectName: "statusCard"
                Layout.fillWidth: true
                padding: 16
                background: Rectangle {
                    radius: 14
                    color: ThemeColors.card(screen.dark)
                    border.color: screen.Material.dividerColor
                    // Read out when it changes (connected, offline, paused): a screen reader
                    // follows the name of a status bar. A plain item, as a control keeps its own
                    // role; in the background, as the card sizes itself by its one content child.
                    Item {
                        objectName: "statusAnnouncer"
                        anchors.fill: parent
                        Accessible.role: Accessible.StatusBar
                        Accessible.name: vm.statusLabel
                        Accessible.description: vm.statusDetails
                    }
                }

                RowLayout {
                    anchors.fill: parent
                    spacing: 14
                    MaterialIcon {
                        objectName: "statusIcon"
                        name: vm.statusIcon
                        size: 36
                        color: ThemeColors.tone(vm.statusTone, screen.dark)
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Label {
                            textFormat: Text.PlainText
                            objectName: "statusLabel"
                            text: vm.statusLabel
                            color: ThemeColors.tone(vm.statusTone, screen.dark)
                            font.pixelSize: 18
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "statusDetails"
                            text: vm.statusDetails
                            color: ThemeColors.muted(screen.dark)
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    IconButton {
                        objectName: "statusActionButton"
                        visible: vm.statusAction.length > 0
                        iconName: vm.statusActionIcon
                        tip: vm.statusActionTooltip
                        onClicked: vm.statusAction === "resume" ? vm.resume() : vm.pause()
                    }
                    // Pauses with an end: for an hour, until the next morning, or until resumed.
                    IconButton {
                        id: pauseMenuButton
                        objectName: "pauseMenuButton"
                        visible: vm.statusAction === "pause"
                        iconName: "arrow_drop_down"
                        tip: "Pause for a while"
                        Accessible.description: "Pause for 1 hour, until tomorrow or until you resume"
                        // Below the arrow, its right edge on the arrow's.
                        onClicked: pauseMenu.popup(pauseMenuButton, pauseMenuButton.width - pauseMenu.width,
                                                   pauseMenuButton.height)
                        Menu {
                            id: pauseMenu
                            objectName: "pauseMenu"
                            width: 240
                            background: Rectangle {
                                implicitWidth: 240
                                radius: 8
                                color: ThemeColors.dialog(screen.dark)
                                border.color: pauseMenu.Material.dividerColor
                            }
                            Instantiator {
                                model: vm.pauseChoices
                                delegate: MenuItem {
                                    objectName: "pauseChoice" + index
                                    text: modelData.label
                                    Accessible.name: modelData.label
                                    onTriggered: vm.pauseFor(modelData.choice)
                                }
                                onObjectAdded: (index, item) => pauseMenu.insertItem(index, item)
                                onObjectRemoved: (index, item) => pauseMenu.removeItem(item)
                            }
                        }
                    }
                }
            }

            Label {
                textFormat: Text.PlainText
                objectName: "backgroundNote"
                visible: vm.showBackgroundNote
                text: vm.backgroundNote
                color: ThemeColors.muted(screen.dark)
                font.pixelSize: 12
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            RowLayout {
                visible: vm.showStartAtLogin
                spacing: 8
                Layout.fillWidth: true
                Label {
                    textFormat: Text.PlainText
                    text: "Start Pellomar when you sign in"
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Switch {
                    objectName: "startAtLoginSwitch"
                    checked: vm.startsAtLogin
                    Accessible.name: "Start Pellomar when you sign in"
                    onToggled: vm.setStartAtLogin(checked)
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                Label {
                    textFormat: Text.PlainText
                    text: "Shared with Pellomar"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    Layout.fillWidth: true
                }
                TextButton {
                    id: addFolderButton
                    objectName: "addFolderButton"
                    text: "Add folder"
                    contentItem: RowLayout {
                        spacing: 6
                        MaterialIcon {
                            name: "add"
                            size: 20
                            color: screen.Material.accent
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: addFolderButton.text
                            font: addFolderButton.font
                            color: screen.Material.accent
                        }
                    }
                    onClicked: vm.addFolder("")
                }
            }

            Label {
                textFormat: Text.PlainText
                objectName: "nothingShared"
                visible: vm.nothingShared
                text: "Nothing is shared yet. Pellomar can only see and manage the folders you add here."
                color: ThemeColors.muted(screen.dark)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Repeater {
                objectName: "roots"
                model: vm.roots
                delegate: Pane {
                    id: rootCard
                    required property var modelData
                    required property int index
                    objectName: "root" + index
                    Layout.fillWidth: true
                    padding: 8
                    leftPadding: 16
                    background: Rectangle {
                        radius: 12
                        color: ThemeColors.card(screen.dark)
                        border.color: screen.Material.dividerColor
                    }

                    RowLayout {
                        anchors.fill: parent
                        spacing: 14
                        MaterialIcon {
                            objectName: "rootIcon"
                            name: rootCard.modelData.icon
                            color: rootCard.modelData.missing ? ThemeColors.tone("orange", screen.dark)
                                                              : screen.Material.accent
                        }
                        ColumnLayout {
                            spacing: 0
                            Layout.fillWidth: true
                            Label {
                                textFormat: Text.PlainText
                                objectName: "rootPath"
                                text: rootCard.modelData.path
                                elide: Text.ElideLeft
                                Layout.fillWidth: true
                            }
                            Label {
                                textFormat: Text.PlainText
                                objectName: "rootSubtitle"
                                visible: text.length > 0
                                text: rootCard.modelData.subtitle
                                color: ThemeColors.muted(screen.dark)
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            Label {
                                textFormat: Text.PlainText
                                objectName: "rootOptions"
                                visible: text.length > 0
                                text: rootCard.modelData.options
                                color: ThemeColors.muted(screen.dark)
                                font.pixelSize: 12
                                Layout.fillWidth: true
                            }
                        }
                        IconButton {
                            objectName: "shareOptionsButton"
                            iconName: rootCard.modelData.readOnly ? "lock" : "tune"
                            tip: "Sharing options"
                            onClicked: {
                                shareOptionsDialog.root = rootCard.modelData.path
                                shareOptionsDialog.open()
                            }
                        }
                        IconButton {
                            objectName: "stopSharingButton"
                            iconName: "close"
                            tip: "Stop sharing"
                            onClicked: {
                                stopSharingDialog.root = rootCard.modelData.path
                                stopSharingDialog.open()
                            }
                        }
                    }
                }
            }

            Flow {
                objectName: "chips"
                visible: vm.chips.length > 0
                spacing: 8
                Layout.fillWidth: true
                Layout.topMargin: 8
                Repeater {
                    model: vm.chips
                    delegate: Button {
                        id: chip
                        required property var modelData
                        objectName: "chip:" + modelData.root
                        flat: true
                        focusPolicy: Qt.StrongFocus
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        Accessible.description: modelData.root
                        Keys.onReturnPressed: (event) => { clicked(); event.accepted = true }
                        Keys.onEnterPressed: (event) => { clicked(); event.accepted = true }
                        topInset: 0
                        bottomInset: 0
                        leftPadding: 12
                        rightPadding: 14
                        background: Rectangle {
                            radius: 8
                            color: chip.down ? Qt.darker(ThemeColors.card(screen.dark), 1.08)
                                             : ThemeColors.card(screen.dark)
                            border.color: screen.Material.dividerColor
                            FocusRing {
                                target: chip
                                radiusOf: 8
                            }
                        }
                        contentItem: RowLayout {
                            spacing: 6
                            MaterialIcon {
                                name: "storage"
                                size: 18
                                color: ThemeColors.muted(screen.dark)
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: chip.modelData.label
                                elide: Text.ElideLeft
                                Layout.maximumWidth: list.width - 80
                            }
                        }
                        onClicked: vm.addFolder(modelData.root)
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                Label {
                    textFormat: Text.PlainText
                    text: "Activity"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    Layout.fillWidth: true
                }
                TextButton {
                    objectName: "showAllActivityButton"
                    visible: activity.count > 0
                    text: "Show all"
                    onClicked: activityList.open()
                }
            }

            Label {
                textFormat: Text.PlainText
                objectName: "noActivity"
                visible: activity.count === 0
                text: "Nothing yet. Everything Pellomar does on this computer — what it lists, previews, moves, copies, deletes, uploads or downloads — shows here."
                color: ThemeColors.muted(screen.dark)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Repeater {
                objectName: "recentActivity"
                model: activity.recent
                delegate: ActivityItem {
                    required property var modelData
                    required property int index
                    objectName: "activity" + index
                    Layout.fillWidth: true
                    entry: modelData
                    onShowRequested: (id) => activity.showInFolder(id)
                    onRestoreRequested: (id) => activity.restore(id)
                }
            }

            Label {
                textFormat: Text.PlainText
                objectName: "footer"
                text: vm.footer
                color: ThemeColors.muted(screen.dark)
                font.pixelSize: 12
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.bottomMargin: 24
            }
        }
    }

    FileChooser {
        id: folderDialog
        objectName: "folderDialog"
        mode: FileChooser.Folder
        title: "Choose a folder to share"
        onAccepted: vm.folderChosen(selectedFolder)
    }

    ConfirmDialog {
        id: stopSharingDialog
        objectName: "stopSharingDialog"
        property string root
        title: "Stop sharing this folder?"
        text: root + "\n\nPellomar will no longer see or manage it. Nothing in the folder is deleted."
        confirmText: "Stop sharing"
        cancelName: "cancelStopSharingButton"
        confirmName: "confirmStopSharingButton"
        onAccepted: vm.stopSharing(root)
    }

    ShareOptionsDialog {
        id: shareOptionsDialog
        objectName: "shareOptionsDialog"
        vm: vm
    }

    ConfirmDialog {
        id: shareDialog
        objectName: "shareDialog"
        property string root
        title: "Share this folder?"
        confirmText: "Share"
        cancelName: "cancelShareButton"
        confirmName: "confirmShareButton"
        onAccepted: vm.confirmedShare(root)
    }

    ConfirmDialog {
        id: unpairDialog
        objectName: "unpairDialog"
        title: "Unpair this device?"
        text: "Pellomar will stop accessing this device. You can pair it again with a new code."
        confirmText: "Unpair"
        destructive: true
        cancelName: "cancelUnpairButton"
        confirmName: "confirmUnpairButton"
        onAccepted: vm.unpair()
    }

    ActivityList {
        id: activityList
        objectName: "activityList"
        model: activity
    }

    SettingsScreen {
        id: settingsScreen
        objectName: "settingsScreen"
        controller: screen.controller
        onMessage: (text, milliseconds) => snackBar.show(text, milliseconds)

        SettingsSection {
            title: "Network"
            TextButton {
                objectName: "networkButton"
                text: "Proxy, metered connections and bandwidth"
                Accessible.description: "How Pellomar reaches its server, and the limits of transfers"
                onClicked: networkSettings.open()
            }
        }
    }

    TransfersScreen {
        id: transfersScreen
        objectName: "transfersScreen"
        controller: screen.controller
        onMessage: (text, milliseconds) => snackBar.show(text, milliseconds)
    }

    NetworkSettings {
        id: networkSettings
        objectName: "networkSettings"
        controller: screen.controller
        onMessage: (text, milliseconds) => snackBar.show(text, milliseconds)
    }

    SnackBar {
        id: snackBar
        objectName: "snackBar"
    }
}
