#pragma once

#include "core/transfer_board.h"
#include "ui/controller_view_model.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace quillbox {

// The Transfers screen: the uploads and downloads under way and the last ones that ended, each
// with its name, direction, size, progress and speed, and a Cancel for one that runs.
class TransfersViewModel : public ControllerViewModel {
    Q_OBJECT
    // One map per transfer (the controller's order): id, name, icon, direction, size, progress (0
    // to 1), detail, running, state ("running", "done", "failed" or "cancelled").
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)

public:
    // What one line shows.
    struct Row {
        QString id;
        QString name;
        QString icon;      // "download" or "upload"
        QString direction; // "From the dashboard" / "To the dashboard"
        QString size;      // "5.5 MB"
        double progress = 0;
        // "Receiving · 2.1 MB of 5.5 MB · 1.2 MB/s", "Received at 14:32", "Not sent: …", "Cancelled at 2.1 MB
        // of 5.5 MB".
        QString detail;
        bool running = false;
        QString state;
        bool operator==(const Row&) const = default;
    };
    static Row rowFor(const TransferRecord& record);
    // "1.2 MB/s".
    static QString speedText(std::int64_t bytesPerSecond);

    explicit TransfersViewModel(QObject* parent = nullptr);

    const QVariantList& rows() const { return rows_; }
    bool empty() const { return rows_.isEmpty(); }
    static QString emptyText();

    // Cancels the running transfer of this id; tells through message() when it could not.
    Q_INVOKABLE void cancel(const QString& id);

signals:
    // A short notice for the snack bar, shown for the given time.
    void message(const QString& text, int milliseconds);

protected:
    void rebuild() override;

private:
    static QCoro::Task<void> cancelling(QPointer<TransfersViewModel> self, QCoro::Task<bool> task);
    void _follow();

    QVariantList rows_;
    QMetaObject::Connection transfersConnection_;
};

} // namespace quillbox
