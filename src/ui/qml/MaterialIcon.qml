import QtQuick
import QtQuick.Controls.Material
import Quillbox 1.0

// One icon of the Material Icons font, by its name ("add_link", "cloud_done"), in a square of its
// size.
Item {
    id: icon
    property string name
    property real size: 24
    property color color: Material.foreground

    implicitWidth: size
    implicitHeight: size

    Text {
        anchors.centerIn: parent
        text: Icons.glyph(icon.name)
        font.family: Icons.fontFamily
        font.pixelSize: icon.size
        color: icon.color
        textFormat: Text.PlainText
    }
}
