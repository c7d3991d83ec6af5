import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// A label over its value in a settings card; a long path loses its start.
ColumnLayout {
    id: row
    property string label
    property string value
    readonly property bool dark: Material.theme === Material.Dark
    spacing: 2
    Layout.fillWidth: true

    Label {
        textFormat: Text.PlainText
        text: row.label
        color: ThemeColors.muted(row.dark)
        font.pixelSize: 12
        Layout.fillWidth: true
    }
    Label {
        textFormat: Text.PlainText
        objectName: "value"
        text: row.value
        elide: Text.ElideLeft
        Layout.fillWidth: true
        ToolTip.visible: valueHover.hovered && truncated
        ToolTip.text: row.value
        HoverHandler {
            id: valueHover
        }
    }
}
