import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// Everything in the activity log, newest first, over the whole window, with filters by kind.
Popup {
    id: popup
    property ActivityViewModel model
    readonly property bool dark: Material.theme === Material.Dark

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 480
    height: parent ? parent.height : 780
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: ThemeColors.background(popup.dark)
    }

    contentItem: Page {
        background: null
        header: TitleBar {
            title: "Activity"
            onBackClicked: popup.close()
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 8

            Flow {
                objectName: "activityFilters"
                spacing: 8
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
                Repeater {
                    model: popup.model ? popup.model.filters : []
                    delegate: Button {
                        id: chip
                        required property var modelData
                        readonly property bool chosen: popup.model && popup.model.filter === modelData.key
                        objectName: "filter:" + modelData.key
                        flat: true
                        focusPolicy: Qt.StrongFocus
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: "Show " + modelData.label
                        Accessible.checkable: true
                        Accessible.checked: chosen
                        Keys.onReturnPressed: (event) => { clicked(); event.accepted = true }
                        Keys.onEnterPressed: (event) => { clicked(); event.accepted = true }
                        topInset: 0
                        bottomInset: 0
                        leftPadding: 14
                        rightPadding: 14
                        font.capitalization: Font.MixedCase
                        text: modelData.label
                        background: Rectangle {
                            radius: 8
                            color: chip.chosen ? ThemeColors.primaryContainer(popup.dark) : ThemeColors.card(popup.dark)
                            border.color: chip.chosen ? "transparent" : popup.Material.dividerColor
                            FocusRing {
                                target: chip
                                radiusOf: 8
                            }
                        }
                        contentItem: Label {
                            textFormat: Text.PlainText
                            text: chip.text
                            font: chip.font
                            color: chip.chosen ? ThemeColors.onPrimaryContainer(popup.dark) : popup.Material.foreground
                            horizontalAlignment: Text.AlignHCenter
                        }
                        onClicked: popup.model.filter = modelData.key
                    }
                }
            }

            Label {
                textFormat: Text.PlainText
                objectName: "activityListEmpty"
                visible: !!popup.model && popup.model.items.length === 0
                text: "Nothing of this kind yet."
                color: ThemeColors.muted(popup.dark)
                Layout.leftMargin: 16
                Layout.topMargin: 8
            }

            ListView {
                id: view
                objectName: "activityListView"
                model: popup.model ? popup.model.items : []
                spacing: 8
                clip: true
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.bottomMargin: 8
                ScrollBar.vertical: ScrollBar {
            Accessible.name: "Scroll"
        }
                delegate: ActivityItem {
                    required property var modelData
                    x: (view.width - width) / 2
                    width: Math.min(640, view.width - 32)
                    entry: modelData
                    onShowRequested: (id) => popup.model.showInFolder(id)
                    onRestoreRequested: (id) => popup.model.restore(id)
                }
            }
        }
    }
}
