// The portable half of the Windows registration: texts and argument lists. Running "reg" and
// "schtasks" is in windows/windows_autostart.cpp.
#include "platform/windows_autostart.h"

#include <QDir>

namespace quillbox {

QStringList WindowsAutostart::regAddArguments(const QString& programPath) {
    return {QStringLiteral("add"), QLatin1String(runKey),
            QStringLiteral("/v"),  QLatin1String(runValueName),
            QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
            QStringLiteral("/d"),  QLatin1Char('"') + programPath + QLatin1Char('"'),
            QStringLiteral("/f")};
}

QStringList WindowsAutostart::regDeleteArguments() {
    return {QStringLiteral("delete"), QLatin1String(runKey), QStringLiteral("/v"),
            QLatin1String(runValueName), QStringLiteral("/f")};
}

QStringList WindowsAutostart::schtasksCreateArguments(const QString& taskFile) {
    return {QStringLiteral("/create"),
            QStringLiteral("/tn"),
            QLatin1String(taskName),
            QStringLiteral("/xml"),
            taskFile,
            QStringLiteral("/f")};
}

QStringList WindowsAutostart::schtasksDeleteArguments() {
    return {QStringLiteral("/delete"), QStringLiteral("/tn"), QLatin1String(taskName), QStringLiteral("/f")};
}

QString WindowsAutostart::taskFilePath(const QString& temporaryFolder, qint64 processId) {
    return QDir::toNativeSeparators(QDir(temporaryFolder)
                                        .filePath(QStringLiteral("quillbox-task-") +
                                                  QString::number(processId) + QStringLiteral(".xml")));
}

QString WindowsAutostart::taskXml(const QString& programPath) {
    QString xml;
    int depth = 0;
    const auto line = [&](const QString& text) {
        xml += QString(depth * 2, QLatin1Char(' ')) + text + QLatin1Char('\n');
    };
    const auto open = [&](const QString& tag) {
        line(QLatin1Char('<') + tag + QLatin1Char('>'));
        ++depth;
    };
    const auto close = [&](const QString& name) {
        --depth;
        line(QStringLiteral("</") + name + QLatin1Char('>'));
    };
    const auto element = [&](const QString& name, const QString& value) {
        line(QLatin1Char('<') + name + QLatin1Char('>') + value + QStringLiteral("</") + name +
             QLatin1Char('>'));
    };

    line(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"));
    open(QStringLiteral(
        "Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\""));
    open(QStringLiteral("RegistrationInfo"));
    element(QStringLiteral("Description"),
            QStringLiteral("Keeps Quillbox connected in the background. Starts it if it isn't running; "
                           "otherwise does nothing."));
    close(QStringLiteral("RegistrationInfo"));
    open(QStringLiteral("Triggers"));
    open(QStringLiteral("TimeTrigger"));
    open(QStringLiteral("Repetition"));
    element(QStringLiteral("Interval"), QStringLiteral("PT1M"));
    element(QStringLiteral("StopAtDurationEnd"), QStringLiteral("false"));
    close(QStringLiteral("Repetition"));
    element(QStringLiteral("StartBoundary"), QStringLiteral("2020-01-01T00:00:00"));
    element(QStringLiteral("Enabled"), QStringLiteral("true"));
    close(QStringLiteral("TimeTrigger"));
    close(QStringLiteral("Triggers"));
    open(QStringLiteral("Principals"));
    open(QStringLiteral("Principal id=\"Author\""));
    element(QStringLiteral("LogonType"), QStringLiteral("InteractiveToken"));
    element(QStringLiteral("RunLevel"), QStringLiteral("LeastPrivilege"));
    close(QStringLiteral("Principal"));
    close(QStringLiteral("Principals"));
    open(QStringLiteral("Settings"));
    element(QStringLiteral("MultipleInstancesPolicy"), QStringLiteral("IgnoreNew"));
    element(QStringLiteral("DisallowStartIfOnBatteries"), QStringLiteral("false"));
    element(QStringLiteral("StopIfGoingOnBatteries"), QStringLiteral("false"));
    element(QStringLiteral("AllowHardTerminate"), QStringLiteral("true"));
    element(QStringLiteral("StartWhenAvailable"), QStringLiteral("true"));
    element(QStringLiteral("RunOnlyIfNetworkAvailable"), QStringLiteral("false"));
    open(QStringLiteral("IdleSettings"));
    element(QStringLiteral("StopOnIdleEnd"), QStringLiteral("false"));
    element(QStringLiteral("RestartOnIdle"), QStringLiteral("false"));
    close(QStringLiteral("IdleSettings"));
    element(QStringLiteral("AllowStartOnDemand"), QStringLiteral("true"));
    element(QStringLiteral("Enabled"), QStringLiteral("true"));
    element(QStringLiteral("Hidden"), QStringLiteral("false"));
    element(QStringLiteral("RunOnlyIfIdle"), QStringLiteral("false"));
    element(QStringLiteral("WakeToRun"), QStringLiteral("false"));
    element(QStringLiteral("ExecutionTimeLimit"), QStringLiteral("PT0S"));
    element(QStringLiteral("Priority"), QStringLiteral("7"));
    close(QStringLiteral("Settings"));
    open(QStringLiteral("Actions Context=\"Author\""));
    open(QStringLiteral("Exec"));
    element(QStringLiteral("Command"), xmlEscape(programPath));
    close(QStringLiteral("Exec"));
    close(QStringLiteral("Actions"));
    close(QStringLiteral("Task"));
    return xml;
}

QByteArray WindowsAutostart::utf16WithBom(const QString& text) {
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes.append('\xFF').append('\xFE');
    for (const QChar unit : text) {
        const char16_t value = unit.unicode();
        bytes.append(static_cast<char>(value & 0xFF)).append(static_cast<char>(value >> 8));
    }
    return bytes;
}

QString WindowsAutostart::xmlEscape(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"))
        .replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return escaped;
}

} // namespace quillbox
