import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// A question with a text button that declines ("Cancel") and a filled button that confirms;
// `destructive` paints the confirming button in the error colour. Closing it any other way
// (Escape, a click outside) is neither.
Dialog {
    id: dialog
    property string text
    property string confirmText
    property string cancelText: "Cancel"
    property bool destructive: false
    // The buttons' object names, for tests and tools.
    property string cancelName: objectName + "Cancel"
    property string confirmName: objectName + "Confirm"
    readonly property bool dark: Material.theme === Material.Dark

    modal: true
    // Enter confirms: the confirming button has the keyboard when the dialog opens.
    onOpened: confirmButton.forceActiveFocus(Qt.TabFocusReason)
    anchors.centerIn: Overlay.overlay
    width: Math.min(400, (Overlay.overlay ? Overlay.overlay.width : 448) - 48)
    contentWidth: width - leftPadding - rightPadding
    contentHeight: body.implicitHeight

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.45)
    }
    background: Rectangle {
        radius: 20
        color: ThemeColors.dialog(dialog.dark)
        border.color: dialog.Material.dividerColor
    }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        color: ThemeColors.onBackground(dialog.dark)
        font.pixelSize: 20
        font.weight: Font.Medium
        padding: 24
        bottomPadding: 0
        wrapMode: Text.Wrap
    }

    Label {
        textFormat: Text.PlainText
        id: body
        text: dialog.text
        color: ThemeColors.muted(dialog.dark)
        wrapMode: Text.Wrap
        width: dialog.contentWidth
    }
    footer: RowLayout {
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        TextButton {
            objectName: dialog.cancelName
            text: dialog.cancelText
            Layout.bottomMargin: 8
            onClicked: dialog.reject()
        }
        FilledButton {
            id: confirmButton
            objectName: dialog.confirmName
            text: dialog.confirmText
            destructive: dialog.destructive
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: dialog.accept()
        }
    }
}
