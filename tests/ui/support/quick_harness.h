#pragma once

#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace quillbox::test {

// Collects every warning (and worse) that Qt and QML print while it lives.
class WarningCatcher {
public:
    WarningCatcher();
    ~WarningCatcher();
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;

    QStringList warnings() const;
    void clear();
};

// Visible texts below an item that show an icon's name instead of its glyph: letters in the icon
// font (a name the font did not turn into its glyph, such as a button's upper-cased "ARROW BACK"),
// or a compound icon name ("arrow_back", "ARROW BACK") in any font.
QStringList iconNamesShownAsText(QQuickItem* below);
// Visible texts below an item that hold markup and would be read as markup (a text item not set to
// plain text): a name from the server such as "<img src=…>" must show as it is written.
QStringList markupShownAsMarkup(QQuickItem* below);
// The first item below another (through child items, which a Repeater's delegates are) with this
// object name; null when there is none.
QQuickItem* findItem(QQuickItem* below, const QString& objectName);

// Loads the window program's QML offscreen and drives it as a user would: real mouse clicks at
// an item's centre and real key presses.
class QuickHarness {
public:
    QuickHarness();
    ~QuickHarness();

    QQmlEngine& engine() { return *engine_; }
    // Destroys what was loaded (before the controller it shows goes).
    void close();

    // Loads a QML file whose root is a window (Main.qml); gives the root object, or null with the
    // errors in warnings().
    QObject* loadWindow(const QString& url, const QVariantMap& properties = {});
    // Loads a screen (an Item) into a window of the given size, in the app's style with the given
    // Material theme (0 light, 1 dark), and sets its properties.
    QQuickItem* loadScreen(const QString& url, const QVariantMap& properties = {}, QSize size = {480, 900},
                           int theme = 0);

    QQuickWindow* window() const { return window_; }

    // The first visible item (or object) with this object name, searched through the window's
    // items, popups included; null when there is none.
    QObject* find(const QString& objectName) const;
    QQuickItem* item(const QString& objectName) const { return qobject_cast<QQuickItem*>(find(objectName)); }
    // Every object with this name, visible or not.
    QList<QObject*> findAll(const QString& objectName) const;
    // The visible text items below an item (or the whole window), in tree order.
    QStringList texts(QQuickItem* below = nullptr) const;
    // iconNamesShownAsText of the whole window.
    QStringList iconNamesShownAsText() const;
    // markupShownAsMarkup of the whole window.
    QStringList markupShownAsMarkup() const;

    // A left click at the centre of a visible, enabled item; false when it cannot be clicked.
    bool click(QQuickItem* item);
    // Waits (up to a few seconds) for a visible item of that name and no page transition, then
    // clicks it.
    bool click(const QString& objectName);
    // Waits until no navigation stack is in a transition.
    void waitIdle();
    // Waits until the popup (a dialog) of that name has finished opening.
    bool waitOpened(const QString& objectName);
    // Clicks a text field and types into it.
    bool type(const QString& objectName, const QString& text);
    // Types into whatever has the focus.
    void keys(const QString& text);
    // Lets pending events, bindings and animations run.
    void settle(int milliseconds = 50);

    QImage grab();
    QStringList warnings() const { return catcher_.warnings(); }

private:
    WarningCatcher catcher_;
    std::unique_ptr<QQmlEngine> engine_;
    QPointer<QQuickWindow> window_;
    QPointer<QObject> root_;
};

} // namespace quillbox::test
