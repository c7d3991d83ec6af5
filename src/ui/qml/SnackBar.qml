import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// A short notice at the bottom of the window, with an optional action. A time of 0 keeps it
// until it is dismissed.
Popup {
    id: bar
    property string text
    property string actionText
    signal actionTriggered

    function show(message, milliseconds, action) {
        text = message
        actionText = action || ""
        if (milliseconds > 0) {
            timer.interval = milliseconds
            timer.restart()
        } else {
            timer.stop()
        }
        open()
    }

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 400, 560)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 16 : 0
    closePolicy: Popup.CloseOnEscape
    padding: 0
    Material.theme: Material.Dark

    Timer {
        id: timer
        onTriggered: bar.close()
    }

    background: Rectangle {
        radius: 6
        color: ThemeColors.snackBar()
    }
    contentItem: RowLayout {
        spacing: 8
        Label {
            textFormat: Text.PlainText
            objectName: "snackBarText"
            text: bar.text
            color: ThemeColors.onSnackBar()
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.margins: 14
        }
        Button {
            objectName: "snackBarAction"
            Accessible.role: Accessible.Button
            Accessible.name: text
            visible: bar.actionText.length > 0
            text: bar.actionText
            flat: true
            font.capitalization: Font.MixedCase
            Material.foreground: ThemeColors.snackBarAction()
            Layout.rightMargin: 8
            onClicked: {
                bar.close()
                bar.actionTriggered()
            }
        }
    }
}
