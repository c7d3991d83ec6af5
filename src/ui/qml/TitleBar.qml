import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// A screen's title bar in the primary colour: a back button that leaves the screen, the title, and
// actions at the right (their icons take the bar's text colour); `busy` runs a thin progress bar
// along its bottom edge.
ToolBar {
    id: bar
    property string title
    property bool showBack: true
    property bool busy: false
    default property alias actions: actionRow.data
    readonly property bool dark: Material.theme === Material.Dark
    signal backClicked

    Material.foreground: ThemeColors.onPrimary(dark)
    background: Rectangle {
        implicitHeight: 56
        color: ThemeColors.primary(bar.dark)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        IconButton {
            objectName: "backButton"
            visible: bar.showBack
            iconName: "arrow_back"
            tip: "Back"
            onClicked: bar.backClicked()
        }
        Label {
            textFormat: Text.PlainText
            objectName: "titleText"
            text: bar.title
            color: ThemeColors.onPrimary(bar.dark)
            font.pixelSize: 20
            font.weight: Font.Medium
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.leftMargin: bar.showBack ? 4 : 16
        }
        Row {
            id: actionRow
            Layout.rightMargin: 4
        }
    }

    ProgressBar {
        objectName: "loadingBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 2
        indeterminate: true
        visible: bar.busy
        Material.accent: ThemeColors.onPrimary(bar.dark)
    }
}
