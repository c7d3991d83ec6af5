import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// Settings, over the whole window: this computer's names, start at sign-in, the agent's own
// folders with their sizes, and About. Further sections (each in a QML file of its own) go into
// `sections`, between Storage and About.
Popup {
    id: popup
    property AgentController controller
    // Where other sections are placed, in order: SettingsSection items.
    default property alias sections: sections.data
    readonly property bool dark: Material.theme === Material.Dark
    signal message(string text, int milliseconds)

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 480
    height: parent ? parent.height : 780
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    onOpened: {
        vm.measure()
        scroll.contentY = 0
        clearButton.forceActiveFocus(Qt.TabFocusReason)
    }

    SettingsViewModel {
        id: vm
        objectName: "settingsModel"
        controller: popup.controller
        onMessage: (text, milliseconds) => popup.message(text, milliseconds)
    }

    background: Rectangle {
        color: ThemeColors.background(popup.dark)
    }

    contentItem: Page {
        Accessible.name: "Settings"
        background: null
        header: TitleBar {
            title: "Settings"
            onBackClicked: popup.close()
        }

        Flickable {
            id: scroll
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {
                Accessible.name: "Scroll"
            }

            ColumnLayout {
                id: column
                width: Math.min(560, scroll.width - 32)
                x: (scroll.width - width) / 2
                y: 16
                spacing: 12

                SettingsSection {
                    title: "This computer"
                    SettingsRow {
                        objectName: "deviceNameRow"
                        label: "Device name"
                        value: vm.deviceName.length > 0 ? vm.deviceName : "Not connected"
                    }
                    SettingsRow {
                        objectName: "workspaceRow"
                        label: "Workspace"
                        value: vm.workspaceName.length > 0 ? vm.workspaceName : "—"
                    }
                    RowLayout {
                        visible: vm.showStartAtLogin
                        Layout.fillWidth: true
                        Label {
                            textFormat: Text.PlainText
                            text: "Start Pellomar when you sign in"
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Switch {
                            objectName: "settingsStartAtLogin"
                            checked: vm.startsAtLogin
                            Accessible.name: "Start Pellomar when you sign in"
                            onToggled: vm.setStartAtLogin(checked)
                        }
                    }
                }

                SettingsSection {
                    title: "Storage on this computer"
                    SettingsRow {
                        objectName: "previewRow"
                        label: "Previews · " + vm.previewSize
                        value: vm.previewFolder
                    }
                    TextButton {
                        id: clearButton
                        objectName: "clearPreviewsButton"
                        text: "Clear previews"
                        Accessible.description: "Removes the saved previews; they are made again when needed"
                        onClicked: vm.clearPreviews()
                    }
                    SettingsRow {
                        objectName: "activityRow"
                        label: "Activity · " + vm.activitySize
                        value: vm.activityFolder
                    }
                }

                // Sections of other parts of the agent (network, …) go here.
                ColumnLayout {
                    id: sections
                    objectName: "settingsSections"
                    spacing: 12
                    Layout.fillWidth: true
                }

                SettingsSection {
                    title: "About"
                    SettingsRow {
                        objectName: "versionRow"
                        label: "Version"
                        value: vm.version
                    }
                    SettingsRow {
                        objectName: "serverRow"
                        label: "Server"
                        value: vm.serverUrl
                    }
                    SettingsRow {
                        label: "Settings folder"
                        value: vm.settingsFolder
                    }
                    SettingsRow {
                        label: "Activity and log folder"
                        value: vm.activityFolder
                    }
                    FilledButton {
                        objectName: "copyDiagnosticsButton"
                        text: "Copy diagnostics"
                        iconName: "content_copy"
                        Accessible.description: "Copies the version, the server, the state and the folders, without the token"
                        onClicked: vm.copyDiagnostics()
                    }
                }
            }
        }
    }
}
