import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// The Network section: how Pellomar reaches its server (the system's proxy, none, or one the user
// names: HTTP or SOCKS5, with an optional user name and password, the password going to the
// system's secret store), whether transfers use metered connections, and their bandwidth caps
// (the last two kept at once, without Save). Self-contained: a dialog opened from the Settings
// page, and a section any settings page can hold as it is (`section`).
Dialog {
    id: dialog
    property AgentController controller
    readonly property bool dark: Material.theme === Material.Dark
    signal message(string text, int milliseconds)

    title: "Network"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (Overlay.overlay ? Overlay.overlay.width : 528) - 48)
    contentWidth: width - leftPadding - rightPadding
    contentHeight: section.implicitHeight
    onAboutToShow: {
        vm.load()
        section.fill()
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.45)
    }
    background: Rectangle {
        radius: 20
        color: ThemeColors.dialog(dialog.dark)
        border.color: dialog.Material.dividerColor
    }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        color: ThemeColors.onBackground(dialog.dark)
        font.pixelSize: 20
        font.weight: Font.Medium
        padding: 24
        bottomPadding: 0
    }

    NetworkViewModel {
        id: vm
        objectName: "networkModel"
        controller: dialog.controller
        onMessage: (text, milliseconds) => dialog.message(text, milliseconds)
    }

    ColumnLayout {
        id: section
        width: dialog.contentWidth
        spacing: 4

        // Puts the stored choice into the fields.
        function fill() {
            systemMode.checked = vm.proxyMode === "system"
            noneMode.checked = vm.proxyMode === "none"
            manualMode.checked = vm.proxyMode === "manual"
            kind.currentIndex = vm.proxyKind === "socks5" ? 1 : 0
            host.text = vm.proxyHost
            port.text = vm.proxyPort > 0 ? String(vm.proxyPort) : ""
            user.text = vm.proxyUser
            password.text = ""
        }

        Label {
            textFormat: Text.PlainText
            text: "Proxy"
            font.weight: Font.Medium
            color: ThemeColors.onBackground(dialog.dark)
        }
        ButtonGroup {
            id: modes
        }
        RadioButton {
            id: systemMode
            objectName: "proxySystem"
            text: "Use this computer's proxy settings"
            ButtonGroup.group: modes
            checked: true
        }
        RadioButton {
            id: noneMode
            objectName: "proxyNone"
            text: "No proxy"
            ButtonGroup.group: modes
        }
        RadioButton {
            id: manualMode
            objectName: "proxyManual"
            text: "Use this proxy:"
            ButtonGroup.group: modes
        }
        GridLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            columns: 2
            columnSpacing: 12
            rowSpacing: 0
            enabled: manualMode.checked

            ComboBox {
                id: kind
                objectName: "proxyKind"
                model: ["HTTP", "SOCKS5"]
                Layout.columnSpan: 2
                onActivated: {
                    if (port.text === "" || port.text === "3128" || port.text === "1080")
                        port.text = currentIndex === 1 ? "1080" : "3128"
                }
            }
            TextField {
                id: host
                objectName: "proxyHost"
                placeholderText: "Host, e.g. proxy.example"
                Layout.fillWidth: true
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            }
            TextField {
                id: port
                objectName: "proxyPort"
                placeholderText: "Port"
                Layout.preferredWidth: 88
                validator: IntValidator {
                    bottom: 1
                    top: 65535
                }
                inputMethodHints: Qt.ImhDigitsOnly
            }
            TextField {
                id: user
                objectName: "proxyUser"
                placeholderText: "User name (optional)"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                inputMethodHints: Qt.ImhNoAutoUppercase
            }
            TextField {
                id: password
                objectName: "proxyPassword"
                placeholderText: "Password (kept in the system's secret store)"
                echoMode: TextInput.Password
                Layout.fillWidth: true
                Layout.columnSpan: 2
            }
        }
        Label {
            textFormat: Text.PlainText
            text: "Secure connections pass through a proxy encrypted end to end."
            color: ThemeColors.muted(dialog.dark)
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 32
        }
        Switch {
            objectName: "meteredSwitch"
            text: "Use metered connections for transfers"
            checked: vm.meteredAllowed
            Layout.topMargin: 8
            onToggled: vm.setMeteredAllowed(checked)
        }
        Label {
            textFormat: Text.PlainText
            text: "While off, transfers wait for a connection that is not metered, such as a phone's hotspot."
            color: ThemeColors.muted(dialog.dark)
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 8
        }
        Label {
            textFormat: Text.PlainText
            text: "Bandwidth for transfers, in kB/s (0 for no limit)"
            font.weight: Font.Medium
            color: ThemeColors.onBackground(dialog.dark)
            Layout.topMargin: 8
        }
        RowLayout {
            spacing: 12
            Layout.leftMargin: 8
            TextField {
                id: upLimit
                objectName: "upLimit"
                text: String(vm.upLimit)
                placeholderText: "Upload"
                Layout.preferredWidth: 120
                validator: IntValidator {
                    bottom: 0
                    top: 10000000
                }
                inputMethodHints: Qt.ImhDigitsOnly
                onEditingFinished: vm.setLimits(parseInt(upLimit.text) || 0, parseInt(downLimit.text) || 0)
            }
            Label {
                textFormat: Text.PlainText
                text: "up"
                color: ThemeColors.muted(dialog.dark)
            }
            TextField {
                id: downLimit
                objectName: "downLimit"
                text: String(vm.downLimit)
                placeholderText: "Download"
                Layout.preferredWidth: 120
                validator: IntValidator {
                    bottom: 0
                    top: 10000000
                }
                inputMethodHints: Qt.ImhDigitsOnly
                onEditingFinished: vm.setLimits(parseInt(upLimit.text) || 0, parseInt(downLimit.text) || 0)
            }
            Label {
                textFormat: Text.PlainText
                text: "down"
                color: ThemeColors.muted(dialog.dark)
            }
        }
        Label {
            textFormat: Text.PlainText
            objectName: "networkError"
            visible: vm.error.length > 0
            text: vm.error
            color: ThemeColors.error(dialog.dark)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    footer: RowLayout {
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        TextButton {
            objectName: "networkCancel"
            text: "Cancel"
            Layout.bottomMargin: 8
            onClicked: dialog.close()
        }
        FilledButton {
            objectName: "networkSave"
            text: "Save"
            enabled: !vm.busy
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: {
                vm.save(systemMode.checked ? "system" : noneMode.checked ? "none" : "manual",
                        kind.currentIndex === 1 ? "socks5" : "http", host.text, parseInt(port.text) || 0,
                        user.text, password.text)
            }
        }
    }

    Connections {
        target: vm
        function onMessage() {
            dialog.close()
        }
    }
}
