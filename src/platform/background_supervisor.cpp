#include "platform/background_supervisor.h"

#include "core/errors.h"
#include "core/platform_info.h"
#include "settings/named_mutex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace quillbox {

Json ServiceSnapshot::toJson() const {
    Json object = status.toJson();
    Json drives = Json::array();
    for (const NewDrive& drive : newDrives) {
        Json item = Json::object();
        item["root"] = toUtf8(drive.root);
        item["serial"] = toUtf8(drive.serial);
        item["name"] = toUtf8(drive.name);
        drives.push_back(std::move(item));
    }
    object["newDrives"] = std::move(drives);
    if (indexSentAt) {
        object["indexSentAt"] = toUtf8(indexSentAt->toUTC().toString(Qt::ISODateWithMs));
    }
    if (!transfers.isEmpty()) {
        Json list = Json::array();
        for (const TransferRecord& transfer : transfers) {
            list.push_back(transfer.toJson());
        }
        object["transfers"] = std::move(list);
    }
    return object;
}

ServiceSnapshot ServiceSnapshot::fromJson(const Json& object) {
    ServiceSnapshot snapshot{AgentStatus::fromJson(object), {}};
    const JsonFields fields(object, QStringLiteral("Invalid status"));
    if (const Json* sent = fields.find("indexSentAt"); sent && sent->is_string()) {
        const QDateTime time = QDateTime::fromString(fromUtf8(sent->get<std::string>()), Qt::ISODateWithMs);
        if (time.isValid()) {
            snapshot.indexSentAt = time.toUTC();
        }
    }
    if (const Json* transfers = fields.find("transfers"); transfers && transfers->is_array()) {
        for (const Json& transfer : *transfers) {
            try {
                snapshot.transfers.append(TransferRecord::fromJson(transfer));
            } catch (const TypeError&) {
                // Left out.
            }
        }
    }
    const Json* drives = fields.find("newDrives");
    if (!drives) {
        return snapshot;
    }
    if (!drives->is_array()) {
        throw TypeError(QStringLiteral("Invalid status: \"newDrives\" must be an array"));
    }
    for (const Json& drive : *drives) {
        if (!drive.is_object()) {
            throw TypeError(QStringLiteral("Invalid status: \"newDrives\" must hold objects"));
        }
        const JsonFields members(drive, QStringLiteral("Invalid status"), QStringLiteral("newDrives."));
        snapshot.newDrives.append(
            NewDrive{members.text("root"), members.text("serial"), members.text("name")});
    }
    return snapshot;
}

QString BackgroundSupervisor::programFolder() {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    // canonicalFilePath is empty when the file does not exist, for instance when the executable
    // was deleted while running; the absolute path then serves, with links unresolved.
    const QString resolved = program.canonicalFilePath();
    return QFileInfo(resolved.isEmpty() ? program.absoluteFilePath() : resolved).absolutePath();
}

QString BackgroundSupervisor::serviceExe(const QString& folder) {
    return QDir::toNativeSeparators(QDir(folder).filePath(serviceProgramName()));
}

bool BackgroundSupervisor::available(const QString& folder) {
    return QFileInfo(serviceExe(folder)).isFile();
}

BackgroundSupervisor::BackgroundSupervisor(SettingsFiles settings, QString serviceExe,
                                           std::shared_ptr<Autostart> autostart)
    : settings_(std::move(settings)), serviceExe_(std::move(serviceExe)), autostart_(std::move(autostart)) {}

// Version 1.2.0 at /opt/q/quillbox_service gives "1.2.0|/opt/q/quillbox_service". A change of
// either part no longer matches the stored marker, so install registers anew.
QString BackgroundSupervisor::installedMarker() const {
    return agentVersion() + QLatin1Char('|') + serviceExe_;
}

QCoro::Task<void> BackgroundSupervisor::install() {
    const std::string marker = toUtf8(installedMarker());
    const Json settings = settings_.read();
    // is_string comes before get_ref, which throws on another type; a marker that is no string
    // counts as no match.
    if (const auto stored = settings.find(markerKey);
        stored != settings.end() && stored->is_string() && stored->get_ref<const std::string&>() == marker) {
        co_return; // registered for this version and this path
    }
    auto registering = autostart_->registerProgram(serviceExe_);
    const bool registered = co_await std::move(registering);
    if (registered) {
        Json changes = Json::object();
        changes[markerKey] = marker;
        settings_.update(changes);
    }
}

QCoro::Task<void> BackgroundSupervisor::uninstall() {
    // If this throws, the settings are not touched and the marker stays.
    auto removing = autostart_->unregisterProgram();
    co_await std::move(removing);
    Json changes = Json::object();
    // Null is no string, so the next install registers again.
    changes[markerKey] = nullptr;
    settings_.update(changes);
}

QCoro::Task<void> BackgroundSupervisor::ensureRunning() {
    if (NamedMutex::exists()) {
        co_return;
    }
    QProcess process;
    process.setProgram(serviceExe_);
    process.setArguments({});
    process.setWorkingDirectory(QFileInfo(serviceExe_).absolutePath());
    // With the null device on all three streams, the detached program does not depend on this
    // program's terminal or pipes.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // This form of startDetached uses the program, folder and streams set above, and the started
    // process outlives the local QProcess.
    if (!process.startDetached()) {
        throw FileSystemError(QStringLiteral("Could not start the background program"), serviceExe_,
                              process.errorString());
    }
}

std::optional<ServiceSnapshot> BackgroundSupervisor::readStatus() const {
    try {
        QFile file(settings_.statusFile());
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        const QByteArray bytes = file.readAll();
        // readAll returns whatever it got, so a read that broke off shows only in error().
        if (file.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        // Text that is not JSON throws in parse and a wrong form throws in fromJson; both end in
        // the catch below.
        return ServiceSnapshot::fromJson(Json::parse(bytes.cbegin(), bytes.cend()));
    } catch (...) {
        // Missing, being replaced, damaged or of another form: no snapshot at all.
        return std::nullopt;
    }
}

} // namespace quillbox
