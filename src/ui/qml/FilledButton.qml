import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// The filled button of the app: a pill in the primary colour (the error colour when it destroys
// something), its label as written, with an icon before it when one is named.
Button {
    id: control
    property string iconName
    property bool destructive: false
    readonly property bool dark: Material.theme === Material.Dark
    readonly property color fill: destructive ? ThemeColors.error(dark) : ThemeColors.primary(dark)
    readonly property color ink: destructive ? ThemeColors.onError(dark) : ThemeColors.onPrimary(dark)

    font.capitalization: Font.MixedCase
    font.weight: Font.Medium
    leftPadding: iconName.length > 0 ? 16 : 24
    rightPadding: 24
    Accessible.role: Accessible.Button
    Accessible.name: text
    // Enter and Return activate it, as Space does.
    Keys.onReturnPressed: (event) => { clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { clicked(); event.accepted = true }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: height / 2
        opacity: control.enabled ? 1 : 0.5
        color: control.down ? Qt.darker(control.fill, 1.15)
                            : control.hovered ? Qt.lighter(control.fill, 1.08) : control.fill
        FocusRing {
            target: control
            radiusOf: parent.radius
        }
    }
    contentItem: RowLayout {
        spacing: 8
        MaterialIcon {
            visible: control.iconName.length > 0
            name: control.iconName
            size: 18
            color: control.ink
        }
        Label {
            textFormat: Text.PlainText
            text: control.text
            font: control.font
            color: control.ink
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
