import QtQuick
import QtQuick.Controls.Material

// The keyboard's mark on a control: a 2 px ring in the accent colour just outside it, shown while
// the control has the focus from the keyboard (never after a click). It covers its parent: the
// control itself or the control's background.
Rectangle {
    property Item target: parent
    property real radiusOf: 8
    anchors.fill: parent
    anchors.margins: -3
    radius: radiusOf + 3
    color: "transparent"
    border.width: 2
    border.color: target ? target.Material.accent : "transparent"
    visible: target !== null && target.visualFocus === true
    z: 10
    Accessible.ignored: true
}
