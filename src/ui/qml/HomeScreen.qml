import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Quillbox 1.0

// The paired device: new-drive offers, the status card, the shared folders and the footer.
Page {
    id: screen
    property AgentController controller
    readonly property bool dark: Material.theme === Material.Dark
    signal back

    HomeViewModel {
        id: vm
        objectName: "homeModel"
        controller: screen.controller
        onPickFolder: folderDialog.open()
        onMessage: (text, milliseconds) => snackBar.show(text, milliseconds)
    }

    header: TitleBar {
        title: "Pellomar"
        onBackClicked: screen.back()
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
        ScrollBar.vertical: ScrollBar {}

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
                                text: driveCard.modelData.title
                                color: ThemeColors.onPrimaryContainer(screen.dark)
                                font.weight: Font.DemiBold
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                        Label {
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

            Pane {
                id: statusCard
                objectName: "statusCard"
                Layout.fillWidth: true
                padding: 16
                background: Rectangle {
                    radius: 14
                    color: ThemeColors.card(screen.dark)
                    border.color: screen.Material.dividerColor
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
                            objectName: "statusLabel"
                            text: vm.statusLabel
                            color: ThemeColors.tone(vm.statusTone, screen.dark)
                            font.pixelSize: 18
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Label {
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
                }
            }

            Label {
                objectName: "backgroundNote"
                visible: vm.showBackgroundNote
                text: vm.backgroundNote
                color: ThemeColors.muted(screen.dark)
                font.pixelSize: 12
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                Label {
                    text: "Shared with Pellomar"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "addFolderButton"
                    flat: true
                    text: "Add folder"
                    Material.foreground: screen.Material.accent
                    contentItem: RowLayout {
                        spacing: 6
                        MaterialIcon {
                            name: "add"
                            size: 20
                            color: screen.Material.accent
                        }
                        Label {
                            text: "Add folder"
                            font.weight: Font.Medium
                            color: screen.Material.accent
                        }
                    }
                    onClicked: vm.addFolder("")
                }
            }

            Label {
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
                                objectName: "rootPath"
                                text: rootCard.modelData.path
                                elide: Text.ElideMiddle
                                Layout.fillWidth: true
                            }
                            Label {
                                objectName: "rootSubtitle"
                                visible: text.length > 0
                                text: rootCard.modelData.subtitle
                                color: ThemeColors.muted(screen.dark)
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                        IconButton {
                            objectName: "stopSharingButton"
                            iconName: "close"
                            tip: "Stop sharing"
                            onClicked: vm.stopSharing(rootCard.modelData.path)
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
                        topInset: 0
                        bottomInset: 0
                        leftPadding: 12
                        rightPadding: 14
                        background: Rectangle {
                            radius: 8
                            color: chip.down ? Qt.darker(ThemeColors.card(screen.dark), 1.08)
                                             : ThemeColors.card(screen.dark)
                            border.color: screen.Material.dividerColor
                        }
                        contentItem: RowLayout {
                            spacing: 6
                            MaterialIcon {
                                name: "storage"
                                size: 18
                                color: ThemeColors.muted(screen.dark)
                            }
                            Label {
                                text: chip.modelData.label
                                elide: Text.ElideMiddle
                                Layout.maximumWidth: list.width - 80
                            }
                        }
                        onClicked: vm.addFolder(modelData.root)
                    }
                }
            }

            Label {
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

    FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: "Choose a folder to share"
        onAccepted: vm.folderChosen(selectedFolder)
    }

    Dialog {
        id: unpairDialog
        objectName: "unpairDialog"
        title: "Unpair this device?"
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(400, screen.width - 48)
        contentWidth: width - leftPadding - rightPadding
        contentHeight: unpairText.implicitHeight

        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.45)
        }
        background: Rectangle {
            radius: 20
            color: screen.Material.dialogColor
            border.color: screen.Material.dividerColor
        }
        header: Label {
            text: unpairDialog.title
            font.pixelSize: 20
            font.weight: Font.Medium
            padding: 24
            bottomPadding: 0
            wrapMode: Text.Wrap
        }

        Label {
            id: unpairText
            text: "Pellomar will stop accessing this device. You can pair it again with a new code."
            wrapMode: Text.Wrap
            width: unpairDialog.contentWidth
        }
        footer: RowLayout {
            spacing: 8
            Item {
                Layout.fillWidth: true
            }
            TextButton {
                objectName: "cancelUnpairButton"
                text: "Cancel"
                onClicked: unpairDialog.reject()
            }
            FilledButton {
                objectName: "confirmUnpairButton"
                text: "Unpair"
                Layout.rightMargin: 16
                Layout.bottomMargin: 8
                onClicked: unpairDialog.accept()
            }
        }
        onAccepted: vm.unpair()
    }

    SnackBar {
        id: snackBar
        objectName: "snackBar"
    }
}
