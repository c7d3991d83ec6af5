import QtQuick

// Holds the dashboard screen, and with it the web page and the web engine's renderer, for a while
// after the user leaves it: coming back within that time shows the page as it was, without loading
// it again; then the screen is destroyed, which ends the page's renderer and frees what it held.
// The screen is made when it is first wanted, never before.
Item {
    id: keeper
    visible: false

    property url source
    property var controller
    // How long a left screen is kept, in milliseconds.
    property int keepFor: 60000
    // The screen while it exists (shown or kept), else null.
    property Item screen: null

    signal closed(string result)

    // The screen to show: the kept one, or a new one; null when it cannot be made.
    function take() {
        release.stop()
        if (!screen) {
            const component = Qt.createComponent(keeper.source)
            if (component.status !== Component.Ready) {
                console.warn("The dashboard screen could not be loaded:", component.errorString())
                return null
            }
            screen = component.createObject(keeper, {
                "controller": keeper.controller
            })
            if (screen)
                screen.closed.connect(keeper.closed)
        }
        return screen
    }

    // The screen has left the window: it goes once it has been away for keepFor.
    function screenLeft() {
        if (screen)
            release.restart()
    }

    Timer {
        id: release
        objectName: "dashboardRelease"
        interval: keeper.keepFor
        onTriggered: {
            const gone = keeper.screen
            keeper.screen = null
            if (gone)
                gone.destroy()
        }
    }
}
