import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillbox 1.0

// The service's web dashboard in an embedded view. Closes with "connect" when the user, after
// pairing from the page, chooses to pick folders; otherwise with an empty result.
Page {
    id: screen
    objectName: "dashboardScreen"

    property var controller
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
        onActivated: screen.handleBack()
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: screen.handleBack()
    }

    header: ToolBar {
        objectName: "dashboardToolBar"
        Material.background: "transparent"
        Material.elevation: 0

        RowLayout {
            anchors.fill: parent
            spacing: 4

            ToolButton {
                objectName: "backButton"
                text: "arrow_back"
                font.family: "Material Icons"
                font.pixelSize: 24
                ToolTip.visible: hovered
                ToolTip.text: "Back"
                onClicked: screen.closed("")
            }
            Label {
                text: "Dashboard"
                font.pixelSize: 20
                elide: Label.ElideRight
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "reloadButton"
                text: "refresh"
                font.family: "Material Icons"
                font.pixelSize: 24
                ToolTip.visible: hovered
                ToolTip.text: "Reload"
                onClicked: model.reload()
            }
        }

        ProgressBar {
            objectName: "loadingBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 2
            indeterminate: true
            visible: model.showProgress
        }
    }

    // The web view, made when the model asks for it. It lives in a file of its own so that a
    // machine without the web engine still shows this screen, with the reason in the offline view.
    Item {
        id: webHolder
        objectName: "webHolder"
        anchors.fill: parent
        visible: !model.hasError

        property Item view: null

        function openView() {
            if (view || !model.viewWanted)
                return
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

        Label {
            text: "cloud_off"
            font.family: "Material Icons"
            font.pixelSize: 48
            opacity: 0.6
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Can't open Pellomar"
            font.pixelSize: 20
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            text: model.offlineText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "errorText"
            text: model.error
            font.pixelSize: 12
            opacity: 0.6
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Button {
            id: tryAgainButton
            objectName: "tryAgainButton"
            text: "Try again"
            highlighted: true
            Layout.alignment: Qt.AlignHCenter
            contentItem: RowLayout {
                spacing: 8
                Label {
                    text: "refresh"
                    font.family: "Material Icons"
                    font.pixelSize: 18
                    color: tryAgainButton.Material.primaryHighlightedTextColor
                }
                Label {
                    text: tryAgainButton.text
                    font: tryAgainButton.font
                    color: tryAgainButton.Material.primaryHighlightedTextColor
                }
            }
            onClicked: model.tryAgain()
        }
    }

    Dialog {
        id: browserDialog
        objectName: "browserDialog"
        property url address
        title: "Continue in your browser"
        modal: true
        anchors.centerIn: parent
        // Set when it opens: a width that follows the window makes the wrapped text's height loop.
        width: 440

        Label {
            width: browserDialog.availableWidth
            wrapMode: Text.WordWrap
            text: "Google, Microsoft and Dropbox don't allow signing in inside apps. Finish this step in your browser, then come back here: the dashboard updates by itself."
        }

        footer: DialogButtonBox {
            Button {
                objectName: "cancelBrowserButton"
                text: "Cancel"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "openBrowserButton"
                text: "Open browser"
                highlighted: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: model.openInBrowser(address)
    }

    Connections {
        target: model
        function onBrowserOffered(address) {
            browserDialog.address = address
            browserDialog.width = Math.min(screen.width - 48, 440)
            browserDialog.open()
        }
        function onPairedFromPage() { snackBar.visible = true }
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
        Material.theme: Material.Dark
        Material.background: "#323232"

        RowLayout {
            anchors.fill: parent
            spacing: 8
            Label {
                text: "Connected. Now choose which folders Pellomar may see."
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Button {
                objectName: "chooseButton"
                text: "Choose"
                flat: true
                Material.foreground: Material.accent
                onClicked: {
                    snackBar.visible = false
                    screen.closed("connect")
                }
            }
            ToolButton {
                objectName: "dismissSnackBarButton"
                text: "close"
                font.family: "Material Icons"
                onClicked: snackBar.visible = false
            }
        }
    }
}
