import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A screen's title bar: a back button that leaves the screen, the title, and actions at the right.
ToolBar {
    id: bar
    property string title
    property bool showBack: true
    default property alias actions: actionRow.data
    signal backClicked

    RowLayout {
        anchors.fill: parent
        spacing: 0

        IconButton {
            objectName: "backButton"
            visible: bar.showBack
            iconName: "arrow_back"
            tip: "Back"
            iconColor: bar.Material.foreground
            onClicked: bar.backClicked()
        }
        Label {
            text: bar.title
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
}
