import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// The service's web dashboard in an embedded view. Closes with "connect" when the user, after
// pairing from the page, chooses to pick folders; otherwise with an empty result.
Page {
    id: screen
    Accessible.name: "Dashboard"
    objectName: "dashboardScreen"

    property var controller
    readonly property bool dark: Material.theme === Material.Dark
    readonly property alias model: model
    readonly property var webView: webHolder.view

    signal closed(string result)

    function handleBack() {
        // Read at the moment: the view does not report every history change (same-page ones).
        model.canGoBack = webView ? webView.canGoBack : false
        if (!model.back())
            screen.closed("")
    }

    DashboardViewModel {
        id: model
        objectName: "dashboardModel"
        controller: screen.controller
        dark: screen.dark
    }

    Component.onCompleted: {
        model.appear()
        webHolder.openView()
    }
    Component.onDestruction: model.dispose()

    Keys.onBackPressed: (event) => {
        event.accepted = true
        screen.handleBack()
    }
    Shortcut {
        sequences: [StandardKey.Back]
        // Only while shown: the window keeps a left screen a while, and the page shown then has
        // its own back action.
        enabled: screen.visible
        onActivated: screen.handleBack()
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: screen.handleBack()
    }

    header: TitleBar {
        objectName: "dashboardToolBar"
        title: "Dashboard"
        onBackClicked: screen.closed("")

        busy: model.showProgress

        IconButton {
            objectName: "reloadButton"
            iconName: "refresh"
            tip: "Reload"
            onClicked: model.reload()
        }
    }

    // The web view, made when the model asks for it. It lives in a file of its own so that a
    // machine without the web engine still shows this screen, with the reason in the offline view.
    Item {
        id: webHolder
        objectName: "webHolder"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        // The downloads list sits below the page, never over it.
        anchors.bottom: downloads.visible ? downloads.top : parent.bottom
        visible: !model.hasError

        property Item view: null

        function openView() {
            if (view || !model.viewWanted)
                return
            const unready = model.prepareView()
            if (unready) {
                model.viewFailed(unready)
                return
            }
            const component = Qt.createComponent("DashboardWebView.qml")
            if (component.status !== Component.Ready) {
                model.viewFailed(component.errorString().trim())
                return
            }
            const created = component.createObject(webHolder, { model: model })
            if (!created) {
                model.viewFailed("the web view could not be created")
                return
            }
            view = created
        }
    }

    Connections {
        target: model
        function onViewWantedChanged() { webHolder.openView() }
    }

    ColumnLayout {
        objectName: "offlineView"
        visible: model.hasError
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        spacing: 12

        MaterialIcon {
            name: "cloud_off"
            size: 48
            color: ThemeColors.muted(screen.dark)
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            textFormat: Text.PlainText
            text: "Can't open Pellomar"
            font.pixelSize: 20
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            textFormat: Text.PlainText
            text: model.offlineText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            textFormat: Text.PlainText
            objectName: "errorText"
            text: model.error
            font.pixelSize: 12
            color: ThemeColors.muted(screen.dark)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        FilledButton {
            objectName: "tryAgainButton"
            text: "Try again"
            iconName: "refresh"
            Layout.alignment: Qt.AlignHCenter
            onClicked: model.tryAgain()
        }
    }

    ConfirmDialog {
        id: browserDialog
        objectName: "browserDialog"
        property url address
        title: "Continue in your browser"
        text: "Google, Microsoft and Dropbox don't allow signing in inside apps. Finish this step in your browser, then come back here: the dashboard updates by itself."
        confirmText: "Open browser"
        cancelName: "cancelBrowserButton"
        confirmName: "openBrowserButton"
        onAccepted: model.openInBrowser(address)
    }

    Connections {
        target: model
        function onBrowserOffered(address) {
            browserDialog.address = address
            browserDialog.open()
        }
        function onPairedFromPage() { snackBar.visible = true }
    }

    Downloads {
        id: downloads
        objectName: "downloads"
        model: screen.model.downloads
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    Pane {
        id: snackBar
        objectName: "pairedSnackBar"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(screen.width - 32, 560)
        Material.elevation: 6
        background: Rectangle {
            radius: 6
            color: ThemeColors.snackBar()
        }

        RowLayout {
            anchors.fill: parent
            spacing: 8
            Label {
                textFormat: Text.PlainText
                text: "Connected. Now choose which folders Pellomar may see."
                color: ThemeColors.onSnackBar()
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            TextButton {
                objectName: "chooseButton"
                text: "Choose"
                Material.foreground: ThemeColors.snackBarAction()
                onClicked: {
                    snackBar.visible = false
                    screen.closed("connect")
                }
            }
            IconButton {
                objectName: "dismissSnackBarButton"
                iconName: "close"
                tip: "Dismiss"
                iconColor: ThemeColors.onSnackBar()
                onClicked: snackBar.visible = false
            }
        }
    }
}
