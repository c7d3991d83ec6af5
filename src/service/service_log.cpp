#include "service/service_log.h"

#include "activity/program_log.h"
#include "service/log.h"

#include <QDateTime>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quillbox {

namespace {

struct Sinks {
    std::unique_ptr<ProgramLog> programLog;
    bool journal = false;
};

Sinks& sinks() {
    static Sinks installed;
    return installed;
}

const char* levelWord(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

int syslogPriority(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

// A message longer than this is cut: the server's texts reach the log through failures.
constexpr qsizetype maxMessage = 2000;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const char* category = context.category ? context.category : "default";
    // One message, one line: a line break in a name from the server cannot forge another line.
    QString message = text.left(maxMessage);
    message.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (text.size() > maxMessage) {
        message += QStringLiteral("…");
    }
    Sinks& out = sinks();
    const QByteArray line =
        (serviceLogText(type, category, message, out.journal) + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
    if (out.programLog) {
        out.programLog->append(QStringLiteral("%1 %2 %3: %4")
                                   .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                        QLatin1String(levelWord(type)), QLatin1String(category), message));
    }
}

} // namespace

void logLine(const QString& line) {
    qCInfo(serviceLog).noquote() << line;
}

QString serviceLogText(QtMsgType type, const char* category, const QString& message, bool journal) {
    const bool own =
        std::strcmp(category, serviceLog().categoryName()) == 0 || std::strcmp(category, "default") == 0;
    const QString text = own ? message : QStringLiteral("%1: %2").arg(QLatin1String(category), message);
    if (journal) {
        return QStringLiteral("<%1>").arg(syslogPriority(type)) + text;
    }
    return QStringLiteral("quillbox_service: ") + text;
}

void installServiceLog(const QString& dir) {
    Sinks& out = sinks();
    out.journal = stderrIsJournal();
    out.programLog = std::make_unique<ProgramLog>(dir);
    qInstallMessageHandler(handleMessage);
}

} // namespace quillbox
