import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// A card that answers a tap anywhere on it: icon, title, optional badge, subtitle and a chevron.
AbstractButton {
    id: card
    property string iconName
    property string title
    property string subtitle
    property string badge
    readonly property bool dark: Material.theme === Material.Dark

    implicitWidth: 400
    implicitHeight: Math.max(52, texts.implicitHeight) + 2 * 16
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: badge.length > 0 ? title + ", " + badge : title
    Accessible.description: subtitle
    // Enter and Return activate it, as Space does.
    Keys.onReturnPressed: (event) => { clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { clicked(); event.accepted = true }

    background: Rectangle {
        radius: 14
        color: card.down ? Qt.darker(ThemeColors.card(card.dark), 1.08)
                         : card.hovered ? Qt.darker(ThemeColors.card(card.dark), 1.04)
                                        : ThemeColors.card(card.dark)
        border.color: card.Material.dividerColor
        border.width: 1
        FocusRing {
            target: card
            radiusOf: 14
        }
    }

    contentItem: RowLayout {
        spacing: 16
        Rectangle {
            Layout.preferredWidth: 52
            Layout.preferredHeight: 52
            Layout.leftMargin: 16
            radius: 12
            color: ThemeColors.primaryContainer(card.dark)
            MaterialIcon {
                anchors.centerIn: parent
                name: card.iconName
                size: 28
                color: ThemeColors.onPrimaryContainer(card.dark)
            }
        }
        ColumnLayout {
            id: texts
            spacing: 2
            Layout.fillWidth: true
            RowLayout {
                spacing: 8
                Label {
                    textFormat: Text.PlainText
                    text: card.title
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                }
                Rectangle {
                    objectName: "badge"
                    visible: card.badge.length > 0
                    radius: height / 2
                    color: card.Material.primary
                    implicitWidth: badgeLabel.implicitWidth + 14
                    implicitHeight: badgeLabel.implicitHeight + 4
                    Label {
                        textFormat: Text.PlainText
                        id: badgeLabel
                        anchors.centerIn: parent
                        text: card.badge
                        color: ThemeColors.onPrimary(card.dark)
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                }
            }
            Label {
                textFormat: Text.PlainText
                objectName: "subtitle"
                text: card.subtitle
                color: ThemeColors.muted(card.dark)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        MaterialIcon {
            name: "chevron_right"
            color: ThemeColors.muted(card.dark)
            Layout.rightMargin: 12
        }
    }
}
