import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillbox 1.0

// The filled button of the app: a pill in the primary colour, its label as written.
Button {
    id: control
    readonly property bool dark: Material.theme === Material.Dark

    font.capitalization: Font.MixedCase
    font.weight: Font.Medium
    leftPadding: 24
    rightPadding: 24
    Accessible.name: text

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: height / 2
        opacity: control.enabled ? 1 : 0.5
        color: control.down ? Qt.darker(ThemeColors.primary(control.dark), 1.15)
                            : control.hovered ? Qt.lighter(ThemeColors.primary(control.dark), 1.08)
                                              : ThemeColors.primary(control.dark)
    }
    contentItem: Label {
        text: control.text
        font: control.font
        color: ThemeColors.onPrimary(control.dark)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
