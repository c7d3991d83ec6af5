import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// The dashboard's downloads along the bottom of the screen: each file with its progress, and
// "Show in folder" once it is saved. Hidden while there is none.
Pane {
    id: panel
    property DownloadsModel model
    readonly property bool dark: Material.theme === Material.Dark

    visible: model && model.items.length > 0
    padding: 8
    topPadding: 4
    background: Rectangle {
        color: ThemeColors.card(panel.dark)
        Rectangle {
            width: parent.width
            height: 1
            color: panel.Material.dividerColor
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Repeater {
            model: panel.model ? panel.model.items : []
            delegate: RowLayout {
                id: row
                required property var modelData
                objectName: "download:" + modelData.name
                spacing: 12
                Layout.fillWidth: true
                Layout.leftMargin: 8

                MaterialIcon {
                    name: row.modelData.state === "failed" ? "error" : "download"
                    color: row.modelData.state === "failed" ? ThemeColors.error(panel.dark)
                                                            : ThemeColors.primary(panel.dark)
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    Label {
                        textFormat: Text.PlainText
                        text: row.modelData.name
                        color: ThemeColors.onBackground(panel.dark)
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    ProgressBar {
                        visible: row.modelData.state === "running"
                        indeterminate: row.modelData.progress < 0
                        value: Math.max(0, row.modelData.progress)
                        Layout.fillWidth: true
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: "downloadText"
                        text: row.modelData.text
                        color: row.modelData.state === "failed" ? ThemeColors.error(panel.dark)
                                                                : ThemeColors.muted(panel.dark)
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                TextButton {
                    objectName: "showInFolderButton"
                    visible: row.modelData.state === "done"
                    text: "Show in folder"
                    onClicked: panel.model.showInFolder(row.modelData.id)
                }
                IconButton {
                    objectName: row.modelData.state === "running" ? "cancelDownloadButton" : "dismissDownloadButton"
                    iconName: "close"
                    tip: row.modelData.state === "running" ? "Cancel download" : "Dismiss"
                    onClicked: row.modelData.state === "running" ? panel.model.cancel(row.modelData.id)
                                                                : panel.model.dismiss(row.modelData.id)
                }
            }
        }
    }
}
