import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillbox 1.0

// QuillboxAgentApp, the root of the window: a loading screen until the controller has loaded the
// pairing, then the start screen at the bottom of a navigation stack.
ApplicationWindow {
    id: app
    objectName: "QuillboxAgentApp"
    required property AgentController controller
    // Light or dark: the desktop's choice unless a caller fixes one.
    property int theme: ColorScheme.dark ? Material.Dark : Material.Light
    property url dashboardUrl: "qrc:/quillbox/qml/DashboardScreen.qml"
    // How long the dashboard's page is kept after leaving it (its web engine processes with it).
    property int dashboardKeepFor: 60000

    width: 480
    height: 780
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Pellomar"

    readonly property bool dark: Material.theme === Material.Dark
    Material.theme: theme
    Material.primary: ThemeColors.primary(dark)
    Material.accent: ThemeColors.primary(dark)
    Material.background: ThemeColors.background(dark)
    Material.foreground: ThemeColors.onBackground(dark)

    function openConnect() {
        stack.push(connectPage, {
            "controller": app.controller
        })
    }

    // The dashboard closes with a result; "connect" leads on to the Connect page. Without a web
    // engine in the window it opens in the system browser instead.
    function openDashboard() {
        if (!DashboardLauncher.embedded) {
            DashboardLauncher.openInBrowser(app.controller)
            return
        }
        const page = dashboard.take()
        if (page)
            stack.push(page)
    }

    DashboardKeeper {
        id: dashboard
        objectName: "dashboardKeeper"
        source: app.dashboardUrl
        controller: app.controller
        keepFor: app.dashboardKeepFor
        onClosed: (result) => {
            if (stack.currentItem === dashboard.screen)
                stack.pop()
            dashboard.screenLeft()
            if (result === "connect" && stack.depth === 1)
                app.openConnect()
        }
    }

    // The tray's "Transfers", and quillbox --transfers.
    function openTransfers() {
        transfersScreen.open()
    }

    function showStart() {
        if (app.controller && !app.controller.loading && stack.depth === 0)
            stack.push(startScreen)
    }

    Connections {
        target: app.controller
        function onChanged() {
            app.showStart()
        }
    }
    Component.onCompleted: showStart()

    // The system's back action leaves the Connect page for the start screen.
    Shortcut {
        sequences: [StandardKey.Back]
        enabled: stack.currentItem !== null && stack.currentItem.objectName === "connectPage"
        onActivated: stack.pop()
    }

    Page {
        objectName: "loadingScreen"
        anchors.fill: parent
        visible: !app.controller || app.controller.loading
        BusyIndicator {
            anchors.centerIn: parent
            running: parent.visible
        }
    }

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
        visible: !!app.controller && !app.controller.loading
    }

    TransfersScreen {
        id: transfersScreen
        objectName: "appTransfersScreen"
        controller: app.controller
    }

    Component {
        id: startScreen
        StartScreen {
            objectName: "startScreen"
            controller: app.controller
            onConnectRequested: app.openConnect()
            onDashboardRequested: app.openDashboard()
        }
    }

    Component {
        id: connectPage
        ConnectPage {
            objectName: "connectPage"
            onBack: stack.pop()
        }
    }
}
