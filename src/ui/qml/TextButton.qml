import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A flat button whose label, in the primary colour, is shown as written.
Button {
    flat: true
    font.capitalization: Font.MixedCase
    font.weight: Font.Medium
    Material.foreground: Material.accent
    Accessible.name: text
}
