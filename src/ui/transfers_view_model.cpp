#include "ui/transfers_view_model.h"

#include "activity/activity_words.h"
#include "agent_controller.h"
#include "ui/task_failure.h"

#include <QVariantMap>

namespace quillbox {

namespace {

constexpr int noticeMilliseconds = 4000;

QString clockTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

} // namespace

QString TransfersViewModel::speedText(std::int64_t bytesPerSecond) {
    return activitySize(bytesPerSecond) + QStringLiteral("/s");
}

TransfersViewModel::Row TransfersViewModel::rowFor(const TransferRecord& record) {
    const bool received = record.direction == TransferRecord::Direction::received;
    Row row;
    row.id = record.id;
    row.name = record.name;
    row.icon = received ? QStringLiteral("download") : QStringLiteral("upload");
    row.direction = received ? QStringLiteral("From the dashboard") : QStringLiteral("To the dashboard");
    row.size = activitySize(record.totalBytes);
    row.running = record.state == TransferRecord::State::running;
    const bool whole = record.totalBytes <= 0 || record.doneBytes >= record.totalBytes;
    row.progress = record.totalBytes > 0 ? std::min(1.0, double(record.doneBytes) / double(record.totalBytes))
                   : whole && record.state == TransferRecord::State::done ? 1.0
                                                                          : 0.0;
    const QString soFar = activitySize(record.doneBytes) + QStringLiteral(" of ") + row.size;
    const QString at =
        record.endedAt.isValid() ? QStringLiteral(" at ") + clockTime(record.endedAt) : QString();
    switch (record.state) {
    case TransferRecord::State::running:
        row.state = QStringLiteral("running");
        row.detail = (received ? QStringLiteral("Receiving · ") : QStringLiteral("Sending · ")) + soFar;
        if (record.bytesPerSecond > 0) {
            row.detail += QStringLiteral(" · ") + speedText(record.bytesPerSecond);
        }
        break;
    case TransferRecord::State::done:
        row.state = QStringLiteral("done");
        row.detail = (received ? QStringLiteral("Received") : QStringLiteral("Sent")) + at;
        break;
    case TransferRecord::State::failed:
        row.state = QStringLiteral("failed");
        row.detail = received ? QStringLiteral("Not received") : QStringLiteral("Not sent");
        if (!record.error.isEmpty()) {
            row.detail += QStringLiteral(": ") + record.error;
        }
        break;
    case TransferRecord::State::cancelled:
        row.state = QStringLiteral("cancelled");
        row.detail = QStringLiteral("Cancelled") + at + QStringLiteral(" · ") + soFar;
        break;
    }
    return row;
}

QString TransfersViewModel::emptyText() {
    return QStringLiteral("No transfers yet. Files you send to this computer or get from it in the dashboard "
                          "show here while they move.");
}

TransfersViewModel::TransfersViewModel(QObject* parent) : ControllerViewModel(parent) {
    connect(this, &ControllerViewModel::controllerChanged, this, &TransfersViewModel::_follow);
}

void TransfersViewModel::_follow() {
    disconnect(transfersConnection_);
    if (controller()) {
        transfersConnection_ =
            connect(controller(), &AgentController::transfersChanged, this, &TransfersViewModel::refresh);
    }
}

void TransfersViewModel::rebuild() {
    QVariantList rows;
    for (const TransferRecord& record : controller()->transfers()) {
        const Row row = rowFor(record);
        rows.append(QVariantMap{{QStringLiteral("id"), row.id},
                                {QStringLiteral("name"), row.name},
                                {QStringLiteral("icon"), row.icon},
                                {QStringLiteral("direction"), row.direction},
                                {QStringLiteral("size"), row.size},
                                {QStringLiteral("progress"), row.progress},
                                {QStringLiteral("detail"), row.detail},
                                {QStringLiteral("running"), row.running},
                                {QStringLiteral("state"), row.state}});
    }
    rows_ = std::move(rows);
}

void TransfersViewModel::cancel(const QString& id) {
    if (controller()) {
        cancelling(QPointer(this), controller()->cancelTransfer(id));
    }
}

QCoro::Task<void> TransfersViewModel::cancelling(QPointer<TransfersViewModel> self, QCoro::Task<bool> task) {
    QString failure;
    try {
        const bool cancelled = co_await std::move(task);
        if (!cancelled) {
            failure = QStringLiteral("This transfer could not be cancelled: it has ended, or Pellomar is not "
                                     "running.");
        }
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (self && !failure.isEmpty()) {
        emit self->message(failure, noticeMilliseconds);
    }
}

} // namespace quillbox
