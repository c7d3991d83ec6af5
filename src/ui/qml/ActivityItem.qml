import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// One record of the activity log: its icon in the outcome's tone, what happened and to which
// paths, why it failed or waits, when, and its actions (show in the file manager, restore a
// deletion).
Pane {
    id: item
    Accessible.role: Accessible.ListItem
    Accessible.name: (entry.title || "") + (entry.time ? ", " + entry.time : "")
    Accessible.description: [entry.detail || "", entry.message || ""].filter(part => part.length > 0).join(". ")
    property var entry: ({})
    readonly property bool dark: Material.theme === Material.Dark
    signal showRequested(string id)
    signal restoreRequested(string id)

    padding: 8
    leftPadding: 16
    background: Rectangle {
        radius: 12
        color: ThemeColors.card(item.dark)
        border.color: item.Material.dividerColor
    }

    RowLayout {
        anchors.fill: parent
        spacing: 14
        MaterialIcon {
            name: item.entry.icon || "bolt"
            color: item.entry.outcome === "done" ? item.Material.accent : ThemeColors.tone(item.entry.tone, item.dark)
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 4
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    textFormat: Text.PlainText
                    objectName: "activityTitle"
                    text: item.entry.title || ""
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "activityTime"
                    text: item.entry.time || ""
                    color: ThemeColors.muted(item.dark)
                    font.pixelSize: 12
                    ToolTip.visible: timeHover.hovered
                    ToolTip.text: item.entry.when || ""
                    HoverHandler {
                        id: timeHover
                    }
                }
            }
            // A long path loses its start, never the middle of a name: the source and the target
            // of a move or rename each keep their own line.
            Label {
                textFormat: Text.PlainText
                objectName: "activityDetail"
                visible: false
                text: item.entry.detail || ""
                Accessible.ignored: true
            }
            Repeater {
                model: (item.entry.detail || "").split(" → ").filter(part => part.length > 0)
                delegate: RowLayout {
                    id: detailLine
                    required property string modelData
                    required property int index
                    spacing: 4
                    Layout.fillWidth: true
                    Label {
                        textFormat: Text.PlainText
                        visible: detailLine.index > 0
                        text: "→"
                        color: ThemeColors.muted(item.dark)
                        font.pixelSize: 12
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: "activityDetailLine" + detailLine.index
                        text: detailLine.modelData
                        color: ThemeColors.muted(item.dark)
                        font.pixelSize: 12
                        elide: Text.ElideLeft
                        Layout.fillWidth: true
                    }
                }
            }
            Label {
                textFormat: Text.PlainText
                objectName: "activityMessage"
                visible: text.length > 0
                text: item.entry.message || ""
                color: ThemeColors.tone(item.entry.tone, item.dark)
                font.pixelSize: 12
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        IconButton {
            objectName: "restoreButton"
            visible: !!item.entry.canRestore
            iconName: "restore_from_trash"
            iconColor: item.Material.accent
            tip: "Restore"
            onClicked: item.restoreRequested(item.entry.id)
        }
        IconButton {
            objectName: "showInFolderButton"
            visible: (item.entry.path || "").length > 0
            iconName: "folder_open"
            tip: "Show in folder"
            onClicked: item.showRequested(item.entry.id)
        }
    }
}
