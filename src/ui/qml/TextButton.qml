import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A flat button whose label, in the primary colour, is shown as written.
Button {
    id: control
    flat: true
    font.capitalization: Font.MixedCase
    font.weight: Font.Medium
    Material.foreground: Material.accent
    Accessible.role: Accessible.Button
    Accessible.name: text
    // Enter and Return activate it, as Space does.
    Keys.onReturnPressed: (event) => { clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { clicked(); event.accepted = true }

    FocusRing {
        target: control
        radiusOf: 18
    }
}
