#pragma once

#include "activity/activity_log.h"
#include "core/agent_model.h"
#include "core/timing.h"
#include "platform/background_supervisor.h"
#include "ui/activity_view_model.h"
#include "ui/controller_view_model.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>

namespace quillbox {

// The home screen: new-drive offers, the status card, the shared folders with the one-tap drive
// shares, the footer, and the operations behind its buttons. Every field is read afresh from
// the controller at each notification; the buttons act on what was on screen.
class HomeViewModel : public ControllerViewModel {
    Q_OBJECT
    // One map per offered drive: name, root, serial, title.
    Q_PROPERTY(QVariantList newDrives READ newDrives NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
    Q_PROPERTY(QString statusDetails READ statusDetails NOTIFY changed)
    // "", "pause" or "resume", with its icon and tooltip.
    Q_PROPERTY(QString statusAction READ statusAction NOTIFY changed)
    Q_PROPERTY(QString statusActionIcon READ statusActionIcon NOTIFY changed)
    Q_PROPERTY(QString statusActionTooltip READ statusActionTooltip NOTIFY changed)
    // The pause button's menu: one map per choice, label and choice (what pauseFor takes).
    Q_PROPERTY(QVariantList pauseChoices READ pauseChoices CONSTANT)
    Q_PROPERTY(bool showBackgroundNote READ showBackgroundNote NOTIFY changed)
    Q_PROPERTY(QString backgroundNote READ backgroundNote CONSTANT)
    Q_PROPERTY(bool nothingShared READ nothingShared NOTIFY changed)
    // One map per shared folder: path, missing, icon, subtitle, readOnly, excluded (its ignore
    // patterns) and options (a line on how it is shared, empty for the default).
    Q_PROPERTY(QVariantList roots READ roots NOTIFY changed)
    // One map per suggested folder that is not shared yet: root, label.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    // The folders shared before the server ended the last pairing, offered again; with the
    // card's title.
    Q_PROPERTY(QStringList previousRoots READ previousRoots NOTIFY changed)
    Q_PROPERTY(QString previousRootsTitle READ previousRootsTitle NOTIFY changed)
    // The start-at-sign-in switch, shown while the background program keeps the device online.
    Q_PROPERTY(bool showStartAtLogin READ showStartAtLogin NOTIFY changed)
    Q_PROPERTY(bool startsAtLogin READ startsAtLogin NOTIFY changed)
    // The screen's activity list: its newest record words the status card's last activity.
    Q_PROPERTY(quillbox::ActivityViewModel* activity READ activity WRITE setActivity NOTIFY changed)

public:
    // What the status card shows for a configuration and a status.
    struct StatusCard {
        QString tone; // "grey", "green", "blue", "orange" or "error"
        QString label;
        QString icon;
        QString details; // lines joined by "\n"
        QString action;  // "", "pause" or "resume"
        bool operator==(const StatusCard&) const = default;
    };
    // `held`: the background program was quit from its tray menu, so the card offers Resume.
    // `newest`: the newest activity record, which words the status's last activity.
    static StatusCard statusCardFor(const AgentConfig& config, const AgentStatus& status, bool held = false,
                                    const ActivityRecord* newest = nullptr);
    static QString previousRootsTitleFor(qsizetype count);
    static QString footerFor(const AgentStatus& status);
    static QString storageAccessText();
    // The end of a pause chosen in the pause menu, after `now`: "1h" an hour on, "tomorrow" the next
    // local 08:00, anything else none (until the user resumes).
    static std::optional<QDateTime> pauseEndFor(const QString& choice, const QDateTime& now);

    explicit HomeViewModel(QObject* parent = nullptr);
    ~HomeViewModel() override;

    const QVariantList& newDrives() const { return newDrives_; }
    const QString& statusLabel() const { return card_.label; }
    const QString& statusTone() const { return card_.tone; }
    const QString& statusIcon() const { return card_.icon; }
    const QString& statusDetails() const { return card_.details; }
    const QString& statusAction() const { return card_.action; }
    QString statusActionIcon() const;
    QString statusActionTooltip() const;
    static QVariantList pauseChoices();
    bool showBackgroundNote() const { return showBackgroundNote_; }
    QString backgroundNote() const;
    bool nothingShared() const { return shownRoots_.isEmpty(); }
    const QVariantList& roots() const { return roots_; }
    const QVariantList& chips() const { return chips_; }
    const QString& footer() const { return footer_; }
    const QStringList& previousRoots() const { return previousRoots_; }
    QString previousRootsTitle() const { return previousRootsTitleFor(previousRoots_.size()); }
    bool showStartAtLogin() const { return showStartAtLogin_; }
    bool startsAtLogin() const { return startsAtLogin_; }
    ActivityViewModel* activity() const { return activity_; }
    void setActivity(ActivityViewModel* activity);

    // The folders offered as one-tap shares; the platform's suggested roots unless replaced.
    void setDriveSource(std::function<QStringList()> source);
    // The wall clock of the pause menu; the system's unless replaced.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }
    // The storage permission check before a folder is added; the controller's unless replaced.
    void setStorageAccessCheck(std::function<QCoro::Task<bool>()> check) { storageCheck_ = std::move(check); }

    // The shown new drive at this index: shared or declined.
    Q_INVOKABLE void decideNewDrive(int index, bool share);
    // Pauses until the user resumes.
    Q_INVOKABLE void pause();
    // Pauses as chosen in the pause menu (see pauseEndFor).
    Q_INVOKABLE void pauseFor(const QString& choice);
    Q_INVOKABLE void resume();
    // Stops sharing a root: the shown roots without it.
    Q_INVOKABLE void stopSharing(const QString& root);
    // How a shared root is shared: whether the server may change it, and what of it is excluded.
    // A pattern that is none is refused with a notice.
    Q_INVOKABLE void setServerMayChange(const QString& root, bool allowed);
    Q_INVOKABLE void addExclusion(const QString& root, const QString& pattern);
    Q_INVOKABLE void removeExclusion(const QString& root, const QString& pattern);
    // Adds a folder to the shared ones; without a path the screen is asked to pick one
    // (pickFolder), and the picked folder arrives through folderChosen.
    Q_INVOKABLE void addFolder(const QString& path = QString());
    Q_INVOKABLE void folderChosen(const QUrl& folder);
    Q_INVOKABLE void unpair();
    // Shares a folder whose question the user confirmed.
    Q_INVOKABLE void confirmedShare(const QString& path);
    // The previous folders' card: share them again, or not.
    Q_INVOKABLE void restorePreviousRoots(bool share);
    Q_INVOKABLE void setStartAtLogin(bool on);

signals:
    // Ask the screen for a folder.
    void pickFolder();
    // A short notice for the snack bar, shown for the given time.
    void message(const QString& text, int milliseconds);
    // A folder that is shared only once the user confirms (the whole home folder, a folder of
    // credentials): the question with what stays private; confirmedShare(path) shares it.
    void confirmShare(const QString& path, const QString& text);

protected:
    void rebuild() override;

private:
    static QCoro::Task<void> guarded(QPointer<HomeViewModel> self, QCoro::Task<void> task);
    static QCoro::Task<void> adding(QPointer<HomeViewModel> self, QCoro::Task<bool> access, QString path);
    void addRoot(const QString& path);
    void run(QCoro::Task<void> task);
    // A change of the shared folders, made to the folders as stored at that moment (another
    // program's change is kept); whether it changed anything shows in the controller.
    static QCoro::Task<void> withoutResult(QCoro::Task<bool> task);
    // Runs an unshare or an unpair, then tells when the server could not be told of it.
    static QCoro::Task<void> tellingTakeBack(QPointer<HomeViewModel> self, QCoro::Task<void> task);

    StatusCard card_;
    QVariantList newDrives_;
    QList<NewDrive> shownDrives_;
    QStringList shownRoots_;
    QVariantList roots_;
    QVariantList chips_;
    QString footer_;
    QStringList previousRoots_;
    bool showBackgroundNote_ = false;
    bool showStartAtLogin_ = false;
    bool startsAtLogin_ = false;
    std::function<QStringList()> driveSource_;
    std::function<QCoro::Task<bool>()> storageCheck_;
    QPointer<ActivityViewModel> activity_;
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTime(); };
};

} // namespace quillbox
