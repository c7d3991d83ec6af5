#pragma once

#include <QObject>
#include <QPalette>
#include <QString>
#include <chrono>

namespace quillbox {

// Whether the screens are drawn dark, following the desktop: its appearance setting where the
// platform has one (Linux: "color-scheme" of the freedesktop settings portal, followed while the
// program runs), otherwise the palette (a window colour darker than its text means dark).
class ColorScheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

public:
    // The desktop's wish, as the portal states it (0 none, 1 dark, 2 light).
    enum class Preference { none = 0, dark = 1, light = 2 };

    // Starts asking the desktop at once; `bus` is a D-Bus address (the session bus when empty).
    explicit ColorScheme(QString bus = QString(), QObject* parent = nullptr);
    ~ColorScheme() override;

    bool dark() const { return darkFor(preference_, palette()); }
    Preference preference() const { return preference_; }

    // A stated preference decides; without one, the palette.
    static bool darkFor(Preference preference, const QPalette& palette);
    // The portal's value: 1 and 2 are preferences, anything else is none.
    static Preference preferenceFrom(unsigned value);

    // Waits (running the event loop) until the desktop's first answer, at most this long, so that
    // the first frame is drawn in the right theme.
    void waitForAnswer(std::chrono::milliseconds limit);
    bool answered() const { return answered_; }

    // Told by the platform's backend.
    void setPreference(Preference preference);

signals:
    void darkChanged();

protected:
    // Follows changes of the application's palette.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QPalette palette();
    void _watch(const QString& bus); // the platform's backend
    void _showChange();

    Preference preference_ = Preference::none;
    bool answered_ = false;
    bool shownDark_ = false;
};

} // namespace quillbox
