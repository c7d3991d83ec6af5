#pragma once

#include <QColor>
#include <QObject>
#include <QString>

namespace quillbox {

// The colours the screens use beside the Material style's own, for the light and the dark theme.
// All of them derive from the app's one seed colour, indigo #4F46E5.
class ThemeColors : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor seed READ seed CONSTANT)

public:
    using QObject::QObject;

    static QColor seed() { return QColor(0x4F, 0x46, 0xE5); }
    // The primary (and accent) colour of the theme: the seed itself on light, a lighter indigo on
    // dark, and the text on it.
    Q_INVOKABLE static QColor primary(bool dark);
    Q_INVOKABLE static QColor onPrimary(bool dark);
    // The quiet fill of cards that stand out (big-button icons, new-drive cards) and its text.
    Q_INVOKABLE static QColor primaryContainer(bool dark);
    Q_INVOKABLE static QColor onPrimaryContainer(bool dark);
    // The fill of cards on the window's background.
    Q_INVOKABLE static QColor card(bool dark);
    // Secondary text.
    Q_INVOKABLE static QColor muted(bool dark);
    // Failure texts.
    Q_INVOKABLE static QColor error(bool dark);
    // A status tone as the view models name it: "grey", "green", "blue", "orange" or "error".
    Q_INVOKABLE static QColor tone(const QString& name, bool dark);
};

} // namespace quillbox
