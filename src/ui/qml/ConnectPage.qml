import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillbox 1.0

// Behind the Connect button: the pair screen while the device is not paired, the home screen
// once it is. Pairing and unpairing swap them in place.
Page {
    id: page
    Accessible.name: "Connect"
    property AgentController controller
    signal back

    Loader {
        anchors.fill: parent
        sourceComponent: page.controller && page.controller.paired ? homeScreen : pairPage
    }

    Component {
        id: pairPage
        Page {
            Accessible.name: "Connect this computer"
            header: TitleBar {
                title: "Connect"
                onBackClicked: page.back()
            }
            PairScreen {
                anchors.fill: parent
                controller: page.controller
            }
        }
    }

    Component {
        id: homeScreen
        HomeScreen {
            controller: page.controller
            onBack: page.back()
        }
    }
}
