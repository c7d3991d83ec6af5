import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// The first screen: the app's icon and name, and the Connect and Dashboard buttons.
Page {
    id: screen
    Accessible.name: "Pellomar"
    property AgentController controller
    signal connectRequested
    signal dashboardRequested

    StartViewModel {
        id: vm
        controller: screen.controller
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            Accessible.name: "Scroll"
        }

        ColumnLayout {
            id: column
            width: Math.min(440, scroll.width - 48)
            x: (scroll.width - width) / 2
            y: Math.max(24, (scroll.height - implicitHeight) / 2)
            spacing: 16

            Image {
                source: "qrc:/quillbox/assets/icon.png"
                sourceSize: Qt.size(96, 96)
                Layout.preferredWidth: 96
                Layout.preferredHeight: 96
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                textFormat: Text.PlainText
                text: "Pellomar"
                font.pixelSize: 30
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.bottomMargin: 8
            }
            BigButton {
                objectName: "connectButton"
                iconName: vm.connectIcon
                title: "Connect"
                subtitle: vm.connectSubtitle
                badge: vm.connectBadge
                Layout.fillWidth: true
                onClicked: screen.connectRequested()
            }
            BigButton {
                objectName: "dashboardButton"
                iconName: "dashboard"
                title: "Dashboard"
                subtitle: "All your storage and files, like on the website"
                Layout.fillWidth: true
                onClicked: screen.dashboardRequested()
            }
        }
    }
}
