#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;

namespace quillbox {

inline constexpr auto windowMutexName = "QuillboxWindow";

// One window per user session. The window that starts first holds a lock and listens on a local
// socket beside it (each backend names the socket); a later start, or the tray's "Open Quillbox",
// asks that window to come to the front instead of opening another.
class WindowHandover : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        mine,        // this process is the session's window and listens for requests
        taken,       // another process is: ask it with raiseRunning()
        unavailable, // no lock or socket could be had; this window runs on its own
    };

    explicit WindowHandover(QObject* parent = nullptr);
    ~WindowHandover() override;

    // Becomes the session's window if no other process is; a socket left by one that ended without
    // cleaning up is replaced. Call once, before the window shows.
    Claim claim();
    // Why claim() answered unavailable.
    QString failure() const { return failure_; }

    // Asks the session's window to come to the front and waits at most `wait` for its answer: the
    // process id of the window that came forward, or absent when none answered. Answers at once
    // when no window runs. `page`, when given, is a screen for it to show ("transfers").
    static std::optional<qint64> raiseRunning(std::chrono::milliseconds wait,
                                              const QString& page = QString());

    // The socket's name as QLocalServer takes it.
    static QString address();

signals:
    // A later start asked for the window: show it, unminimised, in front, with the keyboard, on
    // `page` when one was named.
    void raiseRequested(const QString& page);

private:
    struct Held;
    std::unique_ptr<Held> held_;
    QLocalServer* server_ = nullptr;
    QString failure_;
};

} // namespace quillbox
