#include "core/timed_pause.h"

#include <QRegularExpression>

namespace quillbox {

std::optional<QDateTime> pauseEndAfter(const QString& duration, const QDateTime& now) {
    static const QRegularExpression form(QStringLiteral("^(?:(\\d{1,3})h)?(?:(\\d{1,4})m)?$"));
    const QRegularExpressionMatch match = form.match(duration.trimmed().toLower());
    if (!match.hasMatch() || (match.captured(1).isEmpty() && match.captured(2).isEmpty())) {
        return std::nullopt;
    }
    const qint64 seconds = match.captured(1).toLongLong() * 3600 + match.captured(2).toLongLong() * 60;
    if (seconds <= 0 || seconds > longestTimedPauseSeconds) {
        return std::nullopt;
    }
    return now.toUTC().addSecs(seconds);
}

std::optional<QDateTime> pauseEndAt(const QString& timeOfDay, const QDateTime& now) {
    static const QRegularExpression form(QStringLiteral("^\\d{1,2}:\\d{2}$"));
    if (!form.match(timeOfDay.trimmed()).hasMatch()) {
        return std::nullopt;
    }
    const QTime time =
        QTime::fromString(timeOfDay.trimmed().rightJustified(5, QLatin1Char('0')), QStringLiteral("HH:mm"));
    if (!time.isValid()) {
        return std::nullopt;
    }
    const QDateTime local = now.toLocalTime();
    QDateTime end(local.date(), time);
    if (end <= local) {
        end = QDateTime(local.date().addDays(1), time);
    }
    return end.toUTC();
}

QDateTime nextMorning(const QDateTime& now) {
    return *pauseEndAt(QStringLiteral("08:00"), now);
}

bool pauseIsOver(const AgentConfig& config, const QDateTime& now) {
    return config.paused && config.pausedUntil && *config.pausedUntil <= now;
}

QString pausedLabel(const std::optional<QDateTime>& until) {
    if (!until) {
        return QStringLiteral("Paused");
    }
    return QStringLiteral("Paused until ") + until->toLocalTime().toString(QStringLiteral("HH:mm"));
}

} // namespace quillbox
