import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// Transfers, over the whole window: the uploads and downloads under way and the last ones that
// ended, each with its direction, name, size, progress and speed, and a Cancel for one that runs.
Popup {
    id: popup
    property AgentController controller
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
    onOpened: scroll.contentY = 0

    TransfersViewModel {
        id: vm
        objectName: "transfersModel"
        controller: popup.controller
        onMessage: (text, milliseconds) => popup.message(text, milliseconds)
    }

    background: Rectangle {
        color: ThemeColors.background(popup.dark)
    }

    contentItem: Page {
        Accessible.name: "Transfers"
        background: null
        header: TitleBar {
            title: "Transfers"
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
                spacing: 8

                Label {
                    textFormat: Text.PlainText
                    objectName: "noTransfers"
                    visible: vm.empty
                    text: vm.emptyText
                    color: ThemeColors.muted(popup.dark)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    horizontalAlignment: Text.AlignHCenter
                }

                Repeater {
                    model: vm.rows
                    delegate: Pane {
                        id: row
                        required property var modelData
                        required property int index
                        objectName: "transfer:" + modelData.id
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.name + ", " + modelData.direction.toLowerCase()
                        Accessible.description: modelData.size + ". " + modelData.detail
                        Layout.fillWidth: true
                        padding: 10
                        leftPadding: 16
                        background: Rectangle {
                            radius: 12
                            color: ThemeColors.card(popup.dark)
                            border.color: row.Material.dividerColor
                        }

                        RowLayout {
                            anchors.fill: parent
                            spacing: 14
                            MaterialIcon {
                                name: row.modelData.icon
                                color: row.modelData.state === "failed" ? ThemeColors.tone("error", popup.dark)
                                       : row.modelData.state === "cancelled" ? ThemeColors.muted(popup.dark)
                                       : row.Material.accent
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 2
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                RowLayout {
                                    spacing: 8
                                    Layout.fillWidth: true
                                    Label {
                                        objectName: "transferName"
                                        text: row.modelData.name
                                        // Names come from the server: never read as markup.
                                        textFormat: Text.PlainText
                                        font.weight: Font.DemiBold
                                        // Whole, on more lines where it must: never cut inside.
                                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                        Layout.fillWidth: true
                                    }
                                    Label {
                                        textFormat: Text.PlainText
                                        objectName: "transferSize"
                                        text: row.modelData.size
                                        color: ThemeColors.muted(popup.dark)
                                        font.pixelSize: 12
                                    }
                                }
                                Label {
                                    textFormat: Text.PlainText
                                    text: row.modelData.direction
                                    color: ThemeColors.muted(popup.dark)
                                    font.pixelSize: 12
                                    Layout.fillWidth: true
                                }
                                ProgressBar {
                                    objectName: "transferProgress"
                                    visible: row.modelData.running
                                    value: row.modelData.progress
                                    Accessible.name: "Progress of " + row.modelData.name
                                    Layout.fillWidth: true
                                    Layout.topMargin: 4
                                }
                                Label {
                                    objectName: "transferDetail"
                                    text: row.modelData.detail
                                    textFormat: Text.PlainText
                                    color: row.modelData.state === "failed" ? ThemeColors.tone("error", popup.dark)
                                                                             : ThemeColors.muted(popup.dark)
                                    font.pixelSize: 12
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                            TextButton {
                                objectName: "cancelTransfer:" + row.modelData.id
                                visible: row.modelData.running
                                text: "Cancel"
                                Accessible.name: "Cancel " + row.modelData.name
                                Layout.alignment: Qt.AlignVCenter
                                onClicked: vm.cancel(row.modelData.id)
                            }
                        }
                    }
                }
            }
        }
    }
}
