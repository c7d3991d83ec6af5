#include "ui/support/quick_harness.h"

#include "support/event_loop.h"

#include "ui/icons.h"

#include <QCoreApplication>
#include <QFont>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QSet>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace quillbox::test {

namespace {

// Guards the list and the count below: Qt calls a message handler on whichever thread logs the
// message.
QMutex warningsMutex;
QStringList collected;
// Catchers alive now. Going from 0 to 1 installs the handler and going back to 0 restores the
// previous one, so nested catchers do not install it twice.
int catchers = 0;
QtMessageHandler previousHandler = nullptr;

// Keeps warnings and worse, and passes every message on to the handler that was there before, so
// the usual output is not lost.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The offscreen platform's word on every widget window (the file dialog) is no fault of ours.
    const bool offscreenNote = message == QLatin1String("This plugin does not support propagateSizeHints()");
    if (type != QtDebugMsg && type != QtInfoMsg && !offscreenNote) {
        QMutexLocker lock(&warningsMutex);
        collected.append(message);
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

// Walks depth first and acts on an object before its children. An item's visual parent can differ
// from its QObject parent, so both kinds of children are followed; the seen set keeps an object
// reached both ways from being handled twice. Callers can share one set over several walks.
void visit(QObject* object, QSet<QObject*>& seen, const std::function<void(QObject*)>& action) {
    if (!object || seen.contains(object)) {
        return;
    }
    seen.insert(object);
    action(object);
    for (QObject* child : object->children()) {
        visit(child, seen, action);
    }
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        for (QQuickItem* child : item->childItems()) {
            visit(child, seen, action);
        }
    }
}

// An item's isVisible() also takes its ancestors into account, so an item on a hidden page is not
// shown. Objects that are not items, such as popups, count as shown even when closed; waitOpened()
// therefore checks the opened property as well.
bool shown(QObject* object) {
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        return item->isVisible() && item->window();
    }
    return true;
}

} // namespace

WarningCatcher::WarningCatcher() {
    QMutexLocker lock(&warningsMutex);
    if (catchers++ == 0) {
        // Only the first catcher empties the list. One made while another lives also sees what was
        // gathered before it.
        collected.clear();
        previousHandler = qInstallMessageHandler(collect);
    }
}

WarningCatcher::~WarningCatcher() {
    QMutexLocker lock(&warningsMutex);
    if (--catchers == 0) {
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
    }
}

QStringList WarningCatcher::warnings() const {
    QMutexLocker lock(&warningsMutex);
    return collected;
}

void WarningCatcher::clear() {
    QMutexLocker lock(&warningsMutex);
    collected.clear();
}

QuickHarness::QuickHarness() : engine_(std::make_unique<QQmlEngine>()) {}

// The loaded objects go before the engine that runs their bindings. The last call carries out
// deletions that were put off until the event loop runs.
QuickHarness::~QuickHarness() {
    close();
    engine_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QuickHarness::close() {
    // After loading a window both pointers usually name the same object. They are QPointers, so
    // the first delete sets the other to null and the second delete does nothing.
    delete root_;
    delete window_;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Errors are printed with qWarning so that the catcher picks them up. A root that is not a window
// is still returned, but window() is then null and clicks fail.
QObject* QuickHarness::loadWindow(const QString& url, const QVariantMap& properties) {
    QQmlComponent component(engine_.get(), QUrl(url));
    if (!component.isReady()) {
        for (const QQmlError& error : component.errors()) {
            qWarning("%s", qPrintable(error.toString()));
        }
        return nullptr;
    }
    root_ = component.createWithInitialProperties(properties);
    if (!root_) {
        for (const QQmlError& error : component.errors()) {
            qWarning("%s", qPrintable(error.toString()));
        }
        return nullptr;
    }
    window_ = qobject_cast<QQuickWindow*>(root_.data());
    if (window_) {
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    }
    settle();
    return root_;
}

QQuickItem* QuickHarness::loadScreen(const QString& url, const QVariantMap& properties, QSize size,
                                     int theme) {
    // A bare window in the app's style, with the screen filling it.
    static const QByteArray host = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillbox 1.0
ApplicationWindow {
    property int theme: Material.Light
    Material.theme: theme
    Material.primary: ThemeColors.primary(theme === Material.Dark)
    Material.accent: ThemeColors.primary(theme === Material.Dark)
    Material.background: ThemeColors.background(theme === Material.Dark)
    Material.foreground: ThemeColors.onBackground(theme === Material.Dark)
    visible: true
}
)";
    QQmlComponent hostComponent(engine_.get());
    // The address gives the inline text a base for relative imports and a name in error messages.
    hostComponent.setData(host, QUrl(QStringLiteral("qrc:/quillbox/qml/TestHost.qml")));
    if (!hostComponent.isReady()) {
        for (const QQmlError& error : hostComponent.errors()) {
            qWarning("%s", qPrintable(error.toString()));
        }
        return nullptr;
    }
    root_ = hostComponent.createWithInitialProperties({{QStringLiteral("width"), size.width()},
                                                       {QStringLiteral("height"), size.height()},
                                                       {QStringLiteral("theme"), theme}});
    window_ = qobject_cast<QQuickWindow*>(root_.data());
    if (!window_) {
        for (const QQmlError& error : hostComponent.errors()) {
            qWarning("%s", qPrintable(error.toString()));
        }
        return nullptr;
    }
    QQmlComponent component(engine_.get(), QUrl(url));
    if (!component.isReady()) {
        for (const QQmlError& error : component.errors()) {
            qWarning("%s", qPrintable(error.toString()));
        }
        return nullptr;
    }
    // Creation is split in two: bindings and completion handlers wait for completeCreate(), so the
    // screen already has its parent and the test's properties when they first run.
    QObject* object = component.beginCreate(engine_->rootContext());
    auto* screen = qobject_cast<QQuickItem*>(object);
    if (!screen) {
        for (const QQmlError& error : component.errors()) {
            qWarning("%s", qPrintable(error.toString()));
        }
        delete object;
        return nullptr;
    }
    QQuickItem* content = window_->contentItem();
    // The QObject parent owns the screen, so close() deletes it with the window; the visual parent
    // is what places it in the scene.
    screen->setParent(root_);
    screen->setParentItem(content);
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        screen->setProperty(it.key().toUtf8().constData(), it.value());
    }
    component.completeCreate();
    screen->setSize(content->size());
    // The screen is the connection's context object, so the connection ends when the screen is
    // destroyed and the lambda cannot run on a dead item.
    QObject::connect(content, &QQuickItem::widthChanged, screen,
                     [screen, content] { screen->setWidth(content->width()); });
    QObject::connect(content, &QQuickItem::heightChanged, screen,
                     [screen, content] { screen->setHeight(content->height()); });
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    settle();
    return screen;
}

QList<QObject*> QuickHarness::findAll(const QString& objectName) const {
    QList<QObject*> found;
    QSet<QObject*> seen;
    auto match = [&](QObject* object) {
        if (object->objectName() == objectName) {
            found.append(object);
        }
    };
    // The first walk starts at the root object and the second at the content item, for items that
    // object children alone do not reach. The shared set keeps the result free of duplicates.
    visit(root_, seen, match);
    if (window_) {
        visit(window_->contentItem(), seen, match);
    }
    return found;
}

QObject* QuickHarness::find(const QString& objectName) const {
    const QList<QObject*> all = findAll(objectName);
    for (QObject* object : all) {
        if (shown(object)) {
            return object;
        }
    }
    return nullptr;
}

QStringList QuickHarness::texts(QQuickItem* below) const {
    QStringList result;
    QSet<QObject*> seen;
    QObject* start = below ? static_cast<QObject*>(below) : (window_ ? window_->contentItem() : root_.data());
    visit(start, seen, [&](QObject* object) {
        auto* item = qobject_cast<QQuickItem*>(object);
        if (!item || !shown(item)) {
            return;
        }
        // These classes are private to Qt Quick, so they are matched by class name. inherits()
        // also accepts derived types, which brings in labels and text fields.
        if (item->inherits("QQuickText") || item->inherits("QQuickTextInput")) {
            const QString text = item->property("text").toString();
            if (!text.isEmpty()) {
                result.append(text);
            }
        }
    });
    return result;
}

QStringList iconNamesShownAsText(QQuickItem* below) {
    QStringList shownNames;
    QSet<QString> compound;
    for (const QString& name : Icons::names()) {
        // A one-word icon name could also be an ordinary label, so only names with an underscore
        // are looked for in every font.
        if (name.contains(QLatin1Char('_'))) {
            compound.insert(name);
        }
    }
    QSet<QObject*> seen;
    visit(below, seen, [&](QObject* object) {
        auto* item = qobject_cast<QQuickItem*>(object);
        if (!item || !shown(item) || !(item->inherits("QQuickText") || item->inherits("QQuickTextInput"))) {
            return;
        }
        const QString text = item->property("text").toString();
        const QString family = item->property("font").value<QFont>().family();
        // Only ASCII letters count: an icon drawn as its glyph character has none, while a name
        // left as text does.
        const bool letters =
            std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; });
        // Undoes upper-casing and spacing before the lookup: " ARROW BACK " becomes "arrow_back".
        QString asName = text.trimmed().toLower();
        asName.replace(QLatin1Char(' '), QLatin1Char('_'));
        if ((family == Icons::fontFamily() && letters) || compound.contains(asName)) {
            shownNames.append(text);
        }
    });
    return shownNames;
}

QStringList markupShownAsMarkup(QQuickItem* below) {
    QStringList read;
    QSet<QObject*> seen;
    visit(below, seen, [&](QObject* object) {
        auto* item = qobject_cast<QQuickItem*>(object);
        if (!item || !shown(item) || !item->inherits("QQuickText")) {
            return;
        }
        const QString text = item->property("text").toString();
        // QQuickText::TextFormat: PlainText is 0; AutoText reads what looks like markup as markup.
        if (item->property("textFormat").toInt() != 0 && Qt::mightBeRichText(text)) {
            read.append(text);
        }
    });
    return read;
}

// The walk starts with the given item itself, so that can be the match. An object of that name
// that is not an item leaves the result null, and the search goes on.
QQuickItem* findItem(QQuickItem* below, const QString& objectName) {
    QQuickItem* found = nullptr;
    QSet<QObject*> seen;
    visit(below, seen, [&](QObject* object) {
        if (!found && object->objectName() == objectName) {
            found = qobject_cast<QQuickItem*>(object);
        }
    });
    return found;
}

QStringList QuickHarness::iconNamesShownAsText() const {
    return window_ ? quillbox::test::iconNamesShownAsText(window_->contentItem()) : QStringList();
}

QStringList QuickHarness::markupShownAsMarkup() const {
    return window_ ? quillbox::test::markupShownAsMarkup(window_->contentItem()) : QStringList();
}

bool QuickHarness::click(QQuickItem* item) {
    if (!item || !window_ || !item->isVisible() || !item->isEnabled() || item->window() != window_) {
        return false;
    }
    // Scene coordinates are the window's own. An unscaled 100 by 40 item with its corner at (10,
    // 20) is clicked at (60, 40).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // An item scrolled out of the window can still be visible to Qt, but a click there would not
    // reach it. A centre at exactly the width or height is already outside.
    if (centre.x() < 0 || centre.y() < 0 || centre.x() >= window_->width() ||
        centre.y() >= window_->height()) {
        return false;
    }
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    settle();
    return true;
}

bool QuickHarness::click(const QString& objectName) {
    QQuickItem* target = nullptr;
    spinUntil([&] {
        target = item(objectName);
        return target != nullptr;
    });
    waitIdle();
    // Looked up again, because a page transition may have hidden or destroyed the item found
    // first. If there is none, the null item makes the click return false.
    return click(item(objectName));
}

void QuickHarness::waitIdle() {
    spinUntil([this] {
        bool busy = false;
        QSet<QObject*> seen;
        visit(window_ ? static_cast<QObject*>(window_->contentItem()) : root_.data(), seen,
              [&](QObject* object) {
                  busy = busy || (object->inherits("QQuickStackView") && object->property("busy").toBool());
              });
        return !busy;
    });
    settle(20);
}

bool QuickHarness::waitOpened(const QString& objectName) {
    return spinUntil([&] {
        QObject* popup = find(objectName);
        return popup && popup->property("opened").toBool();
    });
}

bool QuickHarness::type(const QString& objectName, const QString& text) {
    if (!click(objectName)) {
        return false;
    }
    keys(text);
    return true;
}

// Characters go through Latin-1, so the text must stay within it. A window must be loaded.
void QuickHarness::keys(const QString& text) {
    for (const QChar c : text) {
        QTest::keyClick(window_, c.toLatin1());
    }
    settle();
}

void QuickHarness::settle(int milliseconds) {
    QTest::qWait(milliseconds);
}

QImage QuickHarness::grab() {
    return window_ ? window_->grabWindow() : QImage();
}

} // namespace quillbox::test
