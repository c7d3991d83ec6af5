#pragma once

#include "core/agent_model.h"
#include "ui/controller_view_model.h"

#include <QString>
#include <cstdint>

namespace quillbox {

// The settings page: the pairing's names, start at sign-in, the agent's own folders with their
// sizes, clearing the previews, and the About section with the diagnostics to copy. Nothing here
// ever holds the token.
class SettingsViewModel : public ControllerViewModel {
    Q_OBJECT
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY changed)
    Q_PROPERTY(QString serverUrl READ serverUrl NOTIFY changed)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool showStartAtLogin READ showStartAtLogin NOTIFY changed)
    Q_PROPERTY(bool startsAtLogin READ startsAtLogin NOTIFY changed)
    Q_PROPERTY(QString settingsFolder READ settingsFolder CONSTANT)
    Q_PROPERTY(QString activityFolder READ activityFolder CONSTANT)
    Q_PROPERTY(QString previewFolder READ previewFolder CONSTANT)
    // "2.4 MB", or "Empty"; measured when the page opens (measure()) and after clearing.
    Q_PROPERTY(QString activitySize READ activitySize NOTIFY sizesChanged)
    Q_PROPERTY(QString previewSize READ previewSize NOTIFY sizesChanged)

public:
    // The bytes of the regular files beneath a folder; links are not followed.
    static std::int64_t folderBytes(const QString& folder);
    // Removes the preview cache's entries ("<key>.jpg", "<key>.none", "<key>.tmp") in the folder
    // and nothing else; how many it removed.
    static int clearPreviewFolder(const QString& folder);
    // What "Copy diagnostics" puts on the clipboard: version, system, server, device, state and
    // folders, one per line, never the token.
    static QString diagnosticsFor(const std::optional<AgentConfig>& config, const AgentStatus& status,
                                  const QString& settingsFolder, const QString& activityFolder,
                                  const QString& previewFolder);

    explicit SettingsViewModel(QObject* parent = nullptr);

    const QString& deviceName() const { return deviceName_; }
    const QString& workspaceName() const { return workspaceName_; }
    const QString& serverUrl() const { return serverUrl_; }
    QString version() const;
    bool showStartAtLogin() const { return showStartAtLogin_; }
    bool startsAtLogin() const { return startsAtLogin_; }
    const QString& settingsFolder() const { return settingsFolder_; }
    const QString& activityFolder() const { return activityFolder_; }
    const QString& previewFolder() const { return previewFolder_; }
    const QString& activitySize() const { return activitySize_; }
    const QString& previewSize() const { return previewSize_; }

    // Tests put in folders of their own.
    void setFolders(QString settingsFolder, QString activityFolder, QString previewFolder);

    Q_INVOKABLE void measure();
    Q_INVOKABLE void setStartAtLogin(bool on);
    Q_INVOKABLE void clearPreviews();
    Q_INVOKABLE void copyDiagnostics();

signals:
    void sizesChanged();
    // A short notice for the snack bar, shown for the given time.
    void message(const QString& text, int milliseconds);

protected:
    void rebuild() override;

private:
    QString deviceName_;
    QString workspaceName_;
    QString serverUrl_;
    bool showStartAtLogin_ = false;
    bool startsAtLogin_ = false;
    QString settingsFolder_;
    QString activityFolder_;
    QString previewFolder_;
    QString activitySize_;
    QString previewSize_;
};

} // namespace quillbox
