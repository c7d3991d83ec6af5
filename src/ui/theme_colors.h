#pragma once

#include <QColor>
#include <QObject>
#include <QString>

namespace quillbox {

// The colours of the screens, for the light and the dark theme. All of them derive from the app's
// one seed colour, indigo #4F46E5, and every text colour meets WCAG AA (at least 4.5:1) on the
// surfaces it is drawn on.
class ThemeColors : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor seed READ seed CONSTANT)

public:
    using QObject::QObject;

    static QColor seed() { return QColor(0x4F, 0x46, 0xE5); }
    // The window's background and its text.
    Q_INVOKABLE static QColor background(bool dark);
    Q_INVOKABLE static QColor onBackground(bool dark);
    // The primary (and accent) colour of the theme: the seed itself on light, a lighter indigo on
    // dark, and the text on it (title bars, filled buttons, badges).
    Q_INVOKABLE static QColor primary(bool dark);
    Q_INVOKABLE static QColor onPrimary(bool dark);
    // The quiet fill of cards that stand out (big-button icons, new-drive cards) and its text.
    Q_INVOKABLE static QColor primaryContainer(bool dark);
    Q_INVOKABLE static QColor onPrimaryContainer(bool dark);
    // The fill of cards on the window's background.
    Q_INVOKABLE static QColor card(bool dark);
    // The fill of dialogs.
    Q_INVOKABLE static QColor dialog(bool dark);
    // Secondary text.
    Q_INVOKABLE static QColor muted(bool dark);
    // Failure texts, and the fill of buttons that destroy something, with the text on it.
    Q_INVOKABLE static QColor error(bool dark);
    Q_INVOKABLE static QColor onError(bool dark);
    // A status tone as the view models name it: "grey", "green", "blue", "orange" or "error".
    Q_INVOKABLE static QColor tone(const QString& name, bool dark);
    // The snack bar's fill, text and action, the same in both themes.
    Q_INVOKABLE static QColor snackBar() { return QColor(0x31, 0x30, 0x33); }
    Q_INVOKABLE static QColor onSnackBar() { return QColor(0xF4, 0xEF, 0xF4); }
    Q_INVOKABLE static QColor snackBarAction() { return QColor(0xC7, 0xC2, 0xFF); }

    // WCAG 2 contrast ratio of two opaque colours, from 1 to 21.
    static double contrastRatio(const QColor& a, const QColor& b);
};

} // namespace quillbox
