import QtQuick
import QtQuick.Controls.Material
import Quillbox 1.0

// One icon of the Material Icons font, by its name ("add_link", "cloud_done").
Text {
    property string name
    property real size: 24

    text: Icons.glyph(name)
    font.family: Icons.fontFamily
    font.pixelSize: size
    color: Material.foreground
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    renderType: Text.QtRendering
}
