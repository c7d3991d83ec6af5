#pragma once

#include <QDir>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <functional>

namespace quillbox {

// The dashboard's downloads: every file the page hands over is saved in the user's Downloads
// folder under a name that is free there ("report.pdf", else "report (1).pdf", ...) and followed
// to its end, with its progress, and "Show in folder" once it is there. The web view's download
// requests are driven through their properties and slots (downloadDirectory, downloadFileName,
// accept, cancel, receivedBytes, totalBytes, state, interruptReasonString), so this model needs
// no link to the web engine.
class DownloadsModel : public QObject {
    Q_OBJECT
    // One map per download, newest last: id, name, path, state ("running", "done", "failed" or
    // "cancelled"), progress (0 to 1, or -1 while the size is unknown) and text.
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)

public:
    // Saves into `folder`; the user's Downloads folder when empty.
    explicit DownloadsModel(QString folder = QString(), QObject* parent = nullptr);
    ~DownloadsModel() override;

    const QVariantList& items() const { return items_; }
    QString folder() const;

    // A file name for `suggested` that names no file in the folder and none of `taken`: the
    // suggestion's last path part (or "download"), with " (1)", " (2)", ... before its extension.
    static QString freeName(const QDir& folder, const QString& suggested, const QSet<QString>& taken = {});
    // "2.1 MB of 8.4 MB", or "2.1 MB" while the size is unknown (sizes in 1024s, as QLocale words them).
    static QString progressText(qint64 received, qint64 total);

    // Takes a download request of the web view: saves it under a free name and follows it.
    // Must be called while the request is being offered (before it is accepted or dropped).
    Q_INVOKABLE void take(QObject* request);
    Q_INVOKABLE void cancel(int id);
    Q_INVOKABLE void showInFolder(int id);
    // Removes a download that has ended from the list (the file stays).
    Q_INVOKABLE void dismiss(int id);

    // What "Show in folder" does; the desktop's file manager unless replaced.
    void setShowInFolder(std::function<void(const QString& path)> show) { show_ = std::move(show); }

signals:
    void changed();

private:
    struct Download {
        int id = 0;
        QPointer<QObject> request;
        QString name;
        QString path;
        QString state;
        qint64 received = 0;
        qint64 total = -1;
        QString failure;
    };

    Download* _find(int id);
    void _update(int id);
    void _rebuild();

    QString folder_;
    QList<Download> downloads_;
    QVariantList items_;
    int nextId_ = 1;
    std::function<void(const QString& path)> show_;
};

} // namespace quillbox
