/*
 * Decides between dark and light from a stated preference or the application's palette, and emits
 * darkChanged() only when the result flips. setPreference() and the event filter both end in
 * _showChange(), which compares dark() with shownDark_, the value last announced. waitForAnswer()
 * ends early once setPreference() has been called.
 */
#include "ui/color_scheme.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

namespace quillbox {

ColorScheme::ColorScheme(QString bus, QObject* parent) : QObject(parent) {
    // Taken before the filter and the backend are set up, so that an answer which changes nothing
    // emits nothing.
    shownDark_ = dark();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->installEventFilter(this);
    }
    _watch(bus);
}

ColorScheme::~ColorScheme() = default;

bool ColorScheme::darkFor(Preference preference, const QPalette& palette) {
    switch (preference) {
    case Preference::dark:
        return true;
    case Preference::light:
        return false;
    case Preference::none:
        break;
    }
    // A window of lightness 30 under text of 220 is dark; equal values count as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

ColorScheme::Preference ColorScheme::preferenceFrom(unsigned value) {
    switch (value) {
    case 1:
        return Preference::dark;
    case 2:
        return Preference::light;
    default:
        return Preference::none;
    }
}

QPalette ColorScheme::palette() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette()
                                                                        : QPalette();
}

void ColorScheme::setPreference(Preference preference) {
    // Set for Preference::none too: that is also an answer and ends the wait.
    answered_ = true;
    preference_ = preference;
    _showChange();
}

void ColorScheme::_showChange() {
    if (dark() != shownDark_) {
        shownDark_ = dark();
        emit darkChanged();
    }
}

void ColorScheme::waitForAnswer(std::chrono::milliseconds limit) {
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(10);
    // Answer and limit are both looked at every 10 ms, so the wait can overrun the limit by about
    // one tick.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (answered_ || waited.elapsed() >= limit.count()) {
            loop.quit();
        }
    });
    if (!answered_) {
        tick.start();
        loop.exec();
    }
}

bool ColorScheme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        _showChange();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillbox
