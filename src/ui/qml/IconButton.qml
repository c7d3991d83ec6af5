import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A round icon button with a tooltip.
ToolButton {
    id: button
    property string iconName
    property string tip
    property real iconSize: 24
    property color iconColor: Material.foreground

    contentItem: MaterialIcon {
        name: button.iconName
        size: button.iconSize
        color: button.enabled ? button.iconColor : Material.hintTextColor
    }
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
    ToolTip.delay: 500
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tip
    // Enter and Return activate it, as Space does.
    Keys.onReturnPressed: (event) => { clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { clicked(); event.accepted = true }

    FocusRing {
        target: button
        radiusOf: button.width / 2
    }
}
