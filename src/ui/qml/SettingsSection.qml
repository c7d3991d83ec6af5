import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// One section of the settings page: a heading over a card that holds its rows.
ColumnLayout {
    id: section
    property string title
    default property alias rows: card.data
    readonly property bool dark: Material.theme === Material.Dark
    spacing: 6
    Layout.fillWidth: true

    Label {
        textFormat: Text.PlainText
        text: section.title
        font.pixelSize: 15
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Layout.topMargin: 8
    }
    Pane {
        padding: 16
        Layout.fillWidth: true
        background: Rectangle {
            radius: 14
            color: ThemeColors.card(section.dark)
            border.color: section.Material.dividerColor
        }
        ColumnLayout {
            id: card
            anchors.fill: parent
            spacing: 10
        }
    }
}
