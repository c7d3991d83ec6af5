import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// How one shared folder is shared: whether the server may change its files, and its excluded
// items (ignore patterns in the .gitignore form). Every change is made at once through the home
// screen's model; the dialog shows the folder as the model has it now.
Dialog {
    id: dialog
    property var vm
    property string root
    // The folder's entry in vm.roots (path, readOnly, excluded), or null once it is not shared.
    readonly property var share: {
        const roots = vm ? vm.roots : []
        for (let i = 0; i < roots.length; ++i) {
            if (roots[i].path === root)
                return roots[i]
        }
        return null
    }
    readonly property bool dark: Material.theme === Material.Dark

    function addPattern() {
        const pattern = patternField.text.trim()
        if (pattern.length === 0)
            return
        vm.addExclusion(root, pattern)
        patternField.text = ""
    }

    title: "Sharing options"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (Overlay.overlay ? Overlay.overlay.width : 528) - 48)
    contentWidth: width - leftPadding - rightPadding
    onShareChanged: if (visible && share === null) close()

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.45)
    }
    background: Rectangle {
        radius: 20
        color: ThemeColors.dialog(dialog.dark)
        border.color: dialog.Material.dividerColor
    }
    header: ColumnLayout {
        spacing: 4
        Label {
            textFormat: Text.PlainText
            text: dialog.title
            color: ThemeColors.onBackground(dialog.dark)
            font.pixelSize: 20
            font.weight: Font.Medium
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 24
        }
        Label {
            textFormat: Text.PlainText
            objectName: "shareOptionsRoot"
            text: dialog.root
            color: ThemeColors.muted(dialog.dark)
            elide: Text.ElideMiddle
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
        }
    }

    ColumnLayout {
        width: dialog.contentWidth
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Label {
                    textFormat: Text.PlainText
                    text: "The server may change files"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                }
                Label {
                    textFormat: Text.PlainText
                    text: serverMayChange.checked
                          ? "Pellomar can create, rename, move and delete items here."
                          : "Pellomar can list, preview and download, but change nothing."
                    color: ThemeColors.muted(dialog.dark)
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Switch {
                id: serverMayChange
                objectName: "serverMayChangeSwitch"
                checked: dialog.share ? !dialog.share.readOnly : true
                Accessible.name: "The server may change files"
                onToggled: dialog.vm.setServerMayChange(dialog.root, checked)
            }
        }

        Label {
            textFormat: Text.PlainText
            text: "Excluded items"
            font.weight: Font.Medium
            Layout.topMargin: 12
        }
        Label {
            textFormat: Text.PlainText
            text: "Patterns as in a .gitignore file: *.tmp (anywhere), node_modules/ (folders only), "
                  + "/Private/ (only at the top), !keep.me (brings an item back). Pellomar neither sees "
                  + "nor reaches what they match."
            color: ThemeColors.muted(dialog.dark)
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            textFormat: Text.PlainText
            objectName: "noExclusions"
            visible: !dialog.share || dialog.share.excluded.length === 0
            text: "Nothing is excluded."
            color: ThemeColors.muted(dialog.dark)
            Layout.topMargin: 4
        }
        Repeater {
            objectName: "exclusions"
            model: dialog.share ? dialog.share.excluded : []
            delegate: RowLayout {
                id: exclusion
                required property string modelData
                required property int index
                objectName: "exclusion" + index
                Layout.fillWidth: true
                spacing: 8
                Label {
                    textFormat: Text.PlainText
                    text: exclusion.modelData
                    font.family: "monospace"
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                IconButton {
                    objectName: "removeExclusionButton"
                    iconName: "close"
                    iconSize: 20
                    tip: "Remove"
                    onClicked: dialog.vm.removeExclusion(dialog.root, exclusion.modelData)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: patternField
                objectName: "exclusionField"
                placeholderText: "node_modules/"
                Layout.fillWidth: true
                Accessible.name: "Pattern to exclude"
                onAccepted: dialog.addPattern()
            }
            TextButton {
                objectName: "addExclusionButton"
                text: "Add"
                enabled: patternField.text.trim().length > 0
                onClicked: dialog.addPattern()
            }
        }
    }

    footer: RowLayout {
        Item {
            Layout.fillWidth: true
        }
        TextButton {
            objectName: "closeShareOptionsButton"
            text: "Done"
            Layout.bottomMargin: 8
            Layout.rightMargin: 16
            onClicked: dialog.close()
        }
    }
}
