#include "ui/settings_view_model.h"

#include "activity/activity_log.h"
#include "activity/activity_words.h"
#include "agent_controller.h"
#include "core/platform_info.h"
#include "diagnostics_report.h"
#include "preview/thumbnail_cache.h"
#include "settings/settings_files.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>

namespace quillbox {

namespace {

constexpr int noticeMs = 4000;

QString folderSizeText(std::int64_t bytes) {
    return bytes == 0 ? QStringLiteral("Empty") : activitySize(bytes);
}

// A long-running call that must not fail the page: any failure starts the task and is told.
QCoro::Task<void> settingStartAtLogin(QPointer<SettingsViewModel> self, AgentController* controller,
                                      bool on) {
    try {
        auto setting = controller->setStartAtLogin(on);
        co_await std::move(setting);
    } catch (const std::exception& error) {
        if (self) {
            emit self->message(QStringLiteral("Couldn't change it: ") + QString::fromUtf8(error.what()),
                               noticeMs);
        }
    }
}

} // namespace

std::int64_t SettingsViewModel::folderBytes(const QString& folder) {
    std::int64_t total = 0;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        total += entries.fileInfo().size();
    }
    return total;
}

int SettingsViewModel::clearPreviewFolder(const QString& folder) {
    static const QRegularExpression entry(QStringLiteral("^[0-9a-f]{40}\\.(jpg|none|tmp)$"));
    int removed = 0;
    const QDir dir(folder);
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
        if (entry.match(file.fileName()).hasMatch() && QFile::remove(file.absoluteFilePath())) {
            ++removed;
        }
    }
    return removed;
}

QString SettingsViewModel::diagnosticsFor(const std::optional<AgentConfig>& config, const AgentStatus& status,
                                          const QString& settingsFolder, const QString& activityFolder,
                                          const QString& previewFolder) {
    return diagnosticsReport(config, status, {settingsFolder, activityFolder, previewFolder});
}

SettingsViewModel::SettingsViewModel(QObject* parent)
    : ControllerViewModel(parent), settingsFolder_(QDir::toNativeSeparators(SettingsFiles::defaultDir())),
      activityFolder_(QDir::toNativeSeparators(ActivityLog::defaultDir())),
      previewFolder_(QDir::toNativeSeparators(thumbnailCacheDir())) {}

QString SettingsViewModel::version() const {
    return agentVersion();
}

void SettingsViewModel::setFolders(QString settingsFolder, QString activityFolder, QString previewFolder) {
    settingsFolder_ = std::move(settingsFolder);
    activityFolder_ = std::move(activityFolder);
    previewFolder_ = std::move(previewFolder);
    measure();
}

void SettingsViewModel::rebuild() {
    const AgentController& c = *controller();
    const AgentConfig config = c.config().value_or(AgentConfig{});
    deviceName_ = config.deviceName;
    workspaceName_ = config.workspaceName;
    serverUrl_ = c.config() ? config.serverUrl : c.defaultServerUrl();
    showStartAtLogin_ = c.runsInBackground();
    startsAtLogin_ = c.startsAtLogin();
}

void SettingsViewModel::measure() {
    activitySize_ = folderSizeText(folderBytes(activityFolder_));
    previewSize_ = folderSizeText(folderBytes(previewFolder_));
    emit sizesChanged();
}

void SettingsViewModel::setStartAtLogin(bool on) {
    if (controller()) {
        settingStartAtLogin(this, controller(), on);
    }
}

void SettingsViewModel::clearPreviews() {
    const int removed = clearPreviewFolder(previewFolder_);
    measure();
    emit message(removed == 0 ? QStringLiteral("There were no previews to clear")
                              : QStringLiteral("Cleared %1 %2")
                                    .arg(removed)
                                    .arg(QLatin1String(removed == 1 ? "preview" : "previews")),
                 noticeMs);
}

void SettingsViewModel::copyDiagnostics() {
    const std::optional<AgentConfig> config = controller() ? controller()->config() : std::nullopt;
    const AgentStatus status = controller() ? controller()->status() : AgentStatus::initial();
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(diagnosticsFor(config, status, settingsFolder_, activityFolder_, previewFolder_) +
                           QLatin1Char('\n') + recentLogSection(activityFolder_));
        emit message(QStringLiteral("Diagnostics copied. They hold no password or token."), noticeMs);
    }
}

} // namespace quillbox
