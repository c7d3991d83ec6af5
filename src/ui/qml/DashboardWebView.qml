import QtQuick
import QtWebEngine
import QtWebChannel
import Quillbox 1.0

// The dashboard screen's web view: reports its events to the model and does what the model asks.
// The page finds window.QuillboxApp, which talks to the model's bridge over the web channel.
WebEngineView {
    id: web
    objectName: "dashboardWebView"

    required property DashboardViewModel model

    anchors.fill: parent
    webChannel: channel

    WebChannel {
        id: channel
    }

    Component.onCompleted: {
        channel.registerObject("quillbox", web.model.bridge)
        const script = WebEngine.script()
        script.name = "quillbox-bridge"
        script.sourceCode = web.model.bridgeScript
        script.injectionPoint = WebEngineScript.DocumentCreation
        script.worldId = WebEngineScript.MainWorld
        script.runsOnSubFrames = false
        web.userScripts.insert(script)
        web.model.viewCreated()
    }

    onUrlChanged: {
        web.model.pageUrl = web.url
        web.model.addressChanged(web.url)
    }
    onCanGoBackChanged: web.model.canGoBack = web.canGoBack
    onLoadingChanged: (info) => web.model.loadingChanged(info.status, info.errorCode)
    // Checked before the main frame goes anywhere: a refused address is never shown.
    onNavigationRequested: (request) => {
        if (request.isMainFrame && !web.model.allowInside(request.url))
            request.reject()
    }
    // A page's new windows open in this same view, under the same rules.
    onNewWindowRequested: (request) => {
        if (web.model.allowInside(request.requestedUrl))
            web.url = request.requestedUrl
    }

    // Files the page downloads go to the Downloads folder, followed by the screen's list.
    Connections {
        target: web.profile
        function onDownloadRequested(download) { web.model.downloads.take(download) }
    }

    // A file input of the page opens the platform's file dialog.
    onFileDialogRequested: (request) => {
        if (request.mode === FileDialogRequest.FileModeSave)
            return // the engine's own dialog
        request.accepted = true
        chooser.request = request
        chooser.mode = request.mode === FileDialogRequest.FileModeOpenMultiple ? FileChooser.OpenFiles
                     : request.mode === FileDialogRequest.FileModeUploadFolder ? FileChooser.Folder
                     : FileChooser.OpenFile
        chooser.title = chooser.mode === FileChooser.Folder ? "Choose a folder to upload"
                                                           : "Choose files to upload"
        chooser.open()
    }

    FileChooser {
        id: chooser
        objectName: "uploadChooser"
        property var request: null
        parentWindow: web.Window.window
        onAccepted: {
            if (request)
                request.dialogAccept(selectedPaths())
            request = null
        }
        onRejected: {
            if (request)
                request.dialogReject()
            request = null
        }
    }

    Connections {
        target: web.model
        function onLoadRequested(url) { web.url = url }
        function onReloadRequested() { web.reload() }
        function onGoBackRequested() { web.goBack() }
        function onRunJavaScriptRequested(script) { web.runJavaScript(script) }
    }
}
