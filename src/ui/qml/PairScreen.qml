import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// Pairing with a code from the dashboard and a device name. The fields are checked only when
// "Pair this device" is pressed; success turns the Connect page into the home screen by itself.
Item {
    id: screen
    property AgentController controller
    readonly property bool dark: Material.theme === Material.Dark

    PairViewModel {
        id: vm
        objectName: "pairModel"
        controller: screen.controller
    }
    // Typing starts in the code field at once.
    Component.onCompleted: {
        vm.prefillName()
        codeField.forceActiveFocus()
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            Accessible.name: "Scroll"
        }

        ColumnLayout {
            id: column
            width: Math.min(420, scroll.width) - 48
            x: (scroll.width - width) / 2
            y: Math.max(24, (scroll.height - implicitHeight) / 2)
            spacing: 12

            Pane {
                objectName: "lostReason"
                visible: vm.lostReason.length > 0
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                padding: 14
                background: Rectangle {
                    radius: 14
                    color: ThemeColors.card(screen.dark)
                    border.color: ThemeColors.error(screen.dark)
                }
                RowLayout {
                    anchors.fill: parent
                    spacing: 12
                    MaterialIcon {
                        name: "link_off"
                        color: ThemeColors.error(screen.dark)
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Label {
                            textFormat: Text.PlainText
                            text: "Disconnected"
                            color: ThemeColors.error(screen.dark)
                            font.weight: Font.DemiBold
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "lostReasonText"
                            text: vm.lostReason
                            color: ThemeColors.onBackground(screen.dark)
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }

            MaterialIcon {
                name: "hub"
                size: 56
                color: screen.Material.primary
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                textFormat: Text.PlainText
                text: "Pair with Pellomar"
                font.pixelSize: 26
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                textFormat: Text.PlainText
                text: "Easiest: go back, open Dashboard, sign in and tap Add storage → A computer → Connect this computer. Or type a pairing code here."
                color: ThemeColors.muted(screen.dark)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.bottomMargin: 8
            }

            Label {
                textFormat: Text.PlainText
                text: "Pairing code"
                color: codeField.activeFocus ? screen.Material.accent : ThemeColors.muted(screen.dark)
                font.pixelSize: 12
            }
            TextField {
                id: codeField
                objectName: "codeField"
                focus: true
                text: vm.code
                Accessible.name: "Pairing code"
                Accessible.description: vm.codeError.length > 0 ? vm.codeError : "The code the dashboard shows, like ABCD-EFGH"
                // Shown as the dashboard shows it, while the user types: capitals, and the hyphen.
                onTextEdited: {
                    const cursor = vm.formattedCursor(text, cursorPosition)
                    vm.code = text
                    if (text !== vm.code)
                        text = vm.code
                    cursorPosition = cursor
                }
                placeholderText: "ABCD-EFGH"
                placeholderTextColor: ThemeColors.muted(screen.dark)
                horizontalAlignment: TextInput.AlignHCenter
                font.family: "monospace"
                font.pixelSize: 22
                font.letterSpacing: 4
                inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
                Layout.fillWidth: true
                onAccepted: vm.pair()
            }
            Label {
                textFormat: Text.PlainText
                objectName: "codeError"
                visible: vm.codeError.length > 0
                text: vm.codeError
                color: ThemeColors.error(screen.dark)
                font.pixelSize: 12
            }

            Label {
                textFormat: Text.PlainText
                text: "Device name"
                color: nameField.activeFocus ? screen.Material.accent : ThemeColors.muted(screen.dark)
                font.pixelSize: 12
                Layout.topMargin: 4
            }
            TextField {
                id: nameField
                objectName: "nameField"
                text: vm.name
                Accessible.name: "Device name"
                Accessible.description: vm.nameError.length > 0 ? vm.nameError : "How this computer is named in the dashboard"
                onTextEdited: vm.name = text
                Layout.fillWidth: true
                onAccepted: vm.pair()
            }
            Label {
                textFormat: Text.PlainText
                objectName: "nameError"
                visible: vm.nameError.length > 0
                text: vm.nameError
                color: ThemeColors.error(screen.dark)
                font.pixelSize: 12
            }

            Label {
                textFormat: Text.PlainText
                objectName: "pairError"
                visible: vm.error.length > 0
                text: vm.error
                color: ThemeColors.error(screen.dark)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 4
            }

            FilledButton {
                id: pairButton
                objectName: "pairButton"
                text: "Pair this device"
                Layout.fillWidth: true
                Layout.topMargin: 8
                contentItem: Item {
                    implicitWidth: Math.max(buttonLabel.implicitWidth, 20)
                    implicitHeight: Math.max(buttonLabel.implicitHeight, 20)
                    Label {
                        textFormat: Text.PlainText
                        id: buttonLabel
                        anchors.centerIn: parent
                        visible: !vm.busy
                        text: pairButton.text
                        font: pairButton.font
                        color: ThemeColors.onPrimary(screen.dark)
                    }
                    Spinner {
                        objectName: "pairProgress"
                        anchors.centerIn: parent
                        visible: vm.busy
                        width: 20
                        height: 20
                        strokeWidth: 2
                        color: ThemeColors.onPrimary(screen.dark)
                    }
                }
                onClicked: vm.pair()
            }
        }
    }
}
