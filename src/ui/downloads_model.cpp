#include "ui/downloads_model.h"

#include "activity/activity_words.h"

#include "ui/show_in_folder.h"

#include <QFileInfo>
#include <QLocale>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QVariantMap>

namespace quillbox {

namespace {

// QWebEngineDownloadRequest::DownloadState
constexpr int downloadCompleted = 2;
constexpr int downloadCancelled = 3;
constexpr int downloadInterrupted = 4;

QString sizeText(qint64 bytes) {
    return activitySize(bytes);
}

// Calls a function when a signal found by name is emitted.
class Relay : public QObject {
    Q_OBJECT
public:
    Relay(std::function<void()> action, QObject* parent) : QObject(parent), action_(std::move(action)) {}

public slots:
    // A connection made from a QMetaMethod needs a real slot at the receiving end, which a lambda
    // is not. This slot is that end.
    void fire() { action_(); }

private:
    std::function<void()> action_;
};

} // namespace

// The qualified name picks the free function; inside the class, plain showInFolder would mean the
// method.
DownloadsModel::DownloadsModel(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), show_(&quillbox::showInFolder) {}

DownloadsModel::~DownloadsModel() = default;

// Worked out on each call. The home folder stands in when the platform reports no Downloads
// folder.
QString DownloadsModel::folder() const {
    if (!folder_.isEmpty()) {
        return folder_;
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() : downloads;
}

QString DownloadsModel::freeName(const QDir& folder, const QString& suggested, const QSet<QString>& taken) {
    // Only the last part of what the page suggests: a name never leads out of the folder.
    QString name = suggested.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1).trimmed();
    // A file name can't hold a NUL character.
    name.remove(QChar(0));
    // "." and ".." would name the folder itself or its parent, not a file in it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        name = QStringLiteral("download");
    }
    // exists() follows links and is false for a link whose target is gone, so links are tested
    // separately to count such a name as used.
    const auto free = [&](const QString& candidate) {
        return !taken.contains(candidate) && !QFileInfo::exists(folder.filePath(candidate)) &&
               !QFileInfo(folder.filePath(candidate)).isSymLink();
    };
    if (free(name)) {
        return name;
    }
    // "archive.tar.gz" keeps its whole extension; a leading dot is part of the stem.
    const qsizetype dot = name.indexOf(QLatin1Char('.'), 1);
    // "archive.tar.gz" splits into "archive" and ".tar.gz" and becomes "archive (1).tar.gz". For
    // ".profile" the search from index 1 finds no dot, so it becomes ".profile (1)".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (free(candidate)) {
            return candidate;
        }
    }
}

// A total of zero or less counts as unknown, the same test _rebuild() uses for the progress value.
QString DownloadsModel::progressText(qint64 received, qint64 total) {
    if (total <= 0) {
        return sizeText(received);
    }
    return QStringLiteral("%1 of %2").arg(sizeText(received), sizeText(total));
}

void DownloadsModel::take(QObject* request) {
    if (!request) {
        return;
    }
    const QDir target(folder());
    target.mkpath(QStringLiteral("."));
    // A running download may not have its file on disk yet, so its name is reserved here. For
    // ended downloads the look at the disk in freeName() is enough.
    QSet<QString> taken;
    for (const Download& download : downloads_) {
        if (download.state == QLatin1String("running")) {
            taken.insert(download.name);
        }
    }
    Download download;
    download.id = nextId_++;
    download.request = request;
    download.name = freeName(target, request->property("suggestedFileName").toString(), taken);
    download.path = target.filePath(download.name);
    download.state = QStringLiteral("running");
    // Directory and name have to be set before accept below, as the web engine takes a location
    // only until then.
    request->setProperty("downloadDirectory", target.absolutePath());
    request->setProperty("downloadFileName", download.name);
    // The lambdas keep the id, not a pointer: appending to or removing from the list can move the
    // entries.
    const int id = download.id;
    downloads_.append(download);

    // The request's own change signals, found by name.
    auto* relay = new Relay([this, id] { _update(id); }, this);
    // The relay goes with its request, or with this model as its parent if that is destroyed
    // first.
    connect(request, &QObject::destroyed, relay, &QObject::deleteLater);
    // A view that goes away in the middle ends its downloads.
    connect(
        request, &QObject::destroyed, this, [this, id] { _update(id); }, Qt::QueuedConnection);
    const QMetaObject* type = request->metaObject();
    const QMetaMethod fire = relay->metaObject()->method(relay->metaObject()->indexOfSlot("fire()"));
    for (const char* signal : {"receivedBytesChanged()", "totalBytesChanged()", "isFinishedChanged()",
                               "interruptReasonChanged()"}) {
        // A signal the request's type doesn't have gives -1 and is skipped.
        const int index = type->indexOfSignal(signal);
        if (index >= 0) {
            connect(request, type->method(index), relay, fire);
        }
    }
    QMetaObject::invokeMethod(request, "accept");
    // Puts the new entry into the items at once, without waiting for the request's first signal.
    _update(id);
}

// The pointer holds only until the list changes. Null for an id that was dismissed or never given
// out.
DownloadsModel::Download* DownloadsModel::_find(int id) {
    for (Download& download : downloads_) {
        if (download.id == id) {
            return &download;
        }
    }
    return nullptr;
}

// Only a running entry changes state, so one that is "done" stays so when its request is destroyed
// later. After that destruction the QPointer is null, which is how a download cut off midway is
// told apart.
void DownloadsModel::_update(int id) {
    Download* download = _find(id);
    if (!download) {
        return;
    }
    if (QObject* request = download->request) {
        download->received = request->property("receivedBytes").toLongLong();
        download->total = request->property("totalBytes").toLongLong();
        if (request->property("isFinished").toBool() && download->state == QLatin1String("running")) {
            const int state = request->property("state").toInt();
            if (state == downloadCompleted) {
                download->state = QStringLiteral("done");
            } else if (state == downloadCancelled) {
                download->state = QStringLiteral("cancelled");
            } else if (state == downloadInterrupted) {
                download->state = QStringLiteral("failed");
                // Copied now, because the request may be gone when the text is next built.
                download->failure = request->property("interruptReasonString").toString();
            }
        }
    } else if (download->state == QLatin1String("running")) {
        download->state = QStringLiteral("failed"); // the web view went away during the download
    }
    _rebuild();
}

void DownloadsModel::_rebuild() {
    items_.clear();
    for (const Download& download : downloads_) {
        QString text;
        // Stays -1 for cancelled and failed entries too.
        double progress = -1;
        if (download.state == QLatin1String("running")) {
            text = progressText(download.received, download.total);
            // 512 of 2048 bytes give 0.25. The conversion to double comes first, as an integer
            // division would give 0 until the end.
            progress = download.total > 0 ? double(download.received) / double(download.total) : -1;
        } else if (download.state == QLatin1String("done")) {
            text = QStringLiteral("%1 · in %2").arg(sizeText(download.received), QDir(folder()).dirName());
            progress = 1;
        } else if (download.state == QLatin1String("cancelled")) {
            text = QStringLiteral("Cancelled");
        } else {
            text = download.failure.isEmpty() ? QStringLiteral("Failed")
                                              : QStringLiteral("Failed: ") + download.failure;
        }
        items_.append(QVariantMap{
            {QStringLiteral("id"), download.id},
            {QStringLiteral("name"), download.name},
            {QStringLiteral("path"), download.path},
            {QStringLiteral("state"), download.state},
            {QStringLiteral("progress"), progress},
            {QStringLiteral("text"), text},
        });
    }
    emit changed();
}

// Only asks the request to stop. The entry becomes "cancelled" in _update(), once the request
// reports that it finished that way.
void DownloadsModel::cancel(int id) {
    if (Download* download = _find(id); download && download->request) {
        QMetaObject::invokeMethod(download->request, "cancel");
    }
}

void DownloadsModel::showInFolder(int id) {
    if (Download* download = _find(id); download && show_) {
        show_(download->path);
    }
}

// A running entry is kept, since it tracks the request and reserves the name. Ids are not reused,
// so a late signal for a dismissed entry finds nothing in _update().
void DownloadsModel::dismiss(int id) {
    if (Download* download = _find(id); download && download->state != QLatin1String("running")) {
        downloads_.removeIf([id](const Download& d) { return d.id == id; });
        _rebuild();
    }
}

} // namespace quillbox

#include "downloads_model.moc"
