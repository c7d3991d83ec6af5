#include "ui/home_view_model.h"

#include "activity/activity_words.h"
#include "agent_controller.h"
#include "core/timed_pause.h"
#include "engine/status_words.h"
#include "platform/device_identity.h"
#include "ui/platform_texts.h"
#include "ui/task_failure.h"

#include <QDir>
#include <QVariantMap>

namespace quillbox {

namespace {

constexpr int noticeMilliseconds = 4000;

} // namespace

HomeViewModel::StatusCard HomeViewModel::statusCardFor(const AgentConfig& config, const AgentStatus& status,
                                                       bool held, const ActivityRecord* newest) {
    const StatusWords words = statusWords(config, status);
    StatusCard card{words.tone, words.label, words.icon};

    QStringList lines{config.deviceName + QStringLiteral(" · ") + config.workspaceName};
    if (!config.paused) {
        if (status.lastActivity) {
            lines.append(statusActivityLine(*status.lastActivity, newest));
        }
        if (status.message) {
            lines.append(*status.message);
        }
        lines.append(status.notices);
        if (status.skippedCount > 0) {
            // The first few by name; the command line lists them all.
            constexpr qsizetype shown = 3;
            QString line =
                QStringLiteral("%1 %2 not in the index (names that are not valid UTF-8): %3")
                    .arg(status.skippedCount)
                    .arg(status.skippedCount == 1 ? QStringLiteral("item is") : QStringLiteral("items are"))
                    .arg(status.skipped.mid(0, shown).join(QStringLiteral(", ")));
            if (status.skippedCount > shown) {
                line += QStringLiteral(" and %1 more (quillbox_cli status --skipped lists them)")
                            .arg(status.skippedCount - std::min<std::int64_t>(shown, status.skipped.size()));
            }
            lines.append(line);
        }
    }
    card.details = lines.join(QLatin1Char('\n'));

    if (!config.roots.isEmpty() && status.state != AgentState::unpaired) {
        card.action = config.paused || held ? QStringLiteral("resume") : QStringLiteral("pause");
    }
    return card;
}

QString HomeViewModel::previousRootsTitleFor(qsizetype count) {
    return count == 1
               ? QStringLiteral("Share this folder again? It was shared before this device was disconnected.")
               : QStringLiteral("Share these folders again? They were shared before this device was "
                                "disconnected.");
}

QString HomeViewModel::footerFor(const AgentStatus& status) {
    return QStringLiteral("Indexed %1 items · %2 operations run\n"
                          "Only file names, sizes and dates are sent to Pellomar — never file contents. "
                          "Deleted items go to a recoverable trash.")
        .arg(status.indexed)
        .arg(status.commandsRun);
}

QString HomeViewModel::storageAccessText() {
    return QStringLiteral("Pellomar needs \"All files access\" to manage your files. Enable it in Settings.");
}

// Suggested folders come from the platform unless setDriveSource() replaces the source.
HomeViewModel::HomeViewModel(QObject* parent) : ControllerViewModel(parent), driveSource_(&suggestedRoots) {}

HomeViewModel::~HomeViewModel() = default;

// Knows the action words that statusCardFor() sets; a word other than "resume" is taken as pause.
// The tooltip below follows the same rule, so a new action needs a change in both.
QString HomeViewModel::statusActionIcon() const {
    if (card_.action.isEmpty()) {
        return {};
    }
    return card_.action == QLatin1String("resume") ? QStringLiteral("play_arrow") : QStringLiteral("pause");
}

QString HomeViewModel::statusActionTooltip() const {
    if (card_.action.isEmpty()) {
        return {};
    }
    return card_.action == QLatin1String("resume") ? QStringLiteral("Resume") : QStringLiteral("Pause");
}

QString HomeViewModel::backgroundNote() const {
    return backgroundNoteText();
}

void HomeViewModel::setActivity(ActivityViewModel* activity) {
    if (activity == activity_) {
        return;
    }
    if (activity_) {
        disconnect(activity_, nullptr, this, nullptr);
    }
    activity_ = activity;
    if (activity_) {
        connect(activity_, &ActivityViewModel::activityChanged, this, &HomeViewModel::refresh);
    }
    refresh();
}

// The refresh lets the chips follow the new source.
void HomeViewModel::setDriveSource(std::function<QStringList()> source) {
    driveSource_ = std::move(source);
    refresh();
}

void HomeViewModel::rebuild() {
    AgentController& c = *controller();
    const AgentStatus& status = c.status();
    // The screen exists only while paired; without a configuration it shows nothing of its own.
    const AgentConfig config = c.config().value_or(AgentConfig{});

    shownDrives_ = c.newDrives();
    newDrives_.clear();
    for (const NewDrive& drive : shownDrives_) {
        newDrives_.append(QVariantMap{
            {QStringLiteral("name"), drive.name},
            {QStringLiteral("root"), drive.root},
            {QStringLiteral("serial"), drive.serial},
            {QStringLiteral("title"), QStringLiteral("New drive plugged in: ") + drive.name},
        });
    }

    card_ = statusCardFor(config, status, c.held(), activity_ ? activity_->newest() : nullptr);
    showBackgroundNote_ = c.runsInBackground();
    showStartAtLogin_ = c.runsInBackground();
    startsAtLogin_ = c.startsAtLogin();
    previousRoots_.clear();
    for (const QString& root : c.previousRoots()) {
        if (!config.roots.contains(root)) {
            previousRoots_.append(root);
        }
    }

    shownRoots_ = config.roots;
    roots_.clear();
    for (const QString& root : shownRoots_) {
        const bool missing = status.missingRoots.contains(root);
        const ShareOptions share = config.shareOf(root);
        QStringList options;
        if (share.readOnly) {
            options.append(QStringLiteral("Read-only"));
        }
        if (!share.excluded.isEmpty()) {
            options.append(share.excluded.size() == 1
                               ? QStringLiteral("1 exclusion")
                               : QStringLiteral("%1 exclusions").arg(share.excluded.size()));
        }
        roots_.append(QVariantMap{
            {QStringLiteral("path"), root},
            {QStringLiteral("missing"), missing},
            {QStringLiteral("icon"), missing ? QStringLiteral("usb_off") : QStringLiteral("folder")},
            {QStringLiteral("subtitle"),
             missing ? QStringLiteral("Not plugged in. Anything sent to it waits until it’s back.")
                     : QString()},
            {QStringLiteral("readOnly"), share.readOnly},
            {QStringLiteral("excluded"), share.excluded},
            {QStringLiteral("options"), options.join(QStringLiteral(" · "))},
        });
    }

    chips_.clear();
    const QStringList suggested = driveSource_ ? driveSource_() : QStringList();
    for (const QString& root : suggested) {
        if (!shownRoots_.contains(root)) {
            chips_.append(QVariantMap{
                {QStringLiteral("root"), root},
                {QStringLiteral("label"), QStringLiteral("Share ") + root},
            });
        }
    }

    footer_ = footerFor(status);
}

// Lets a task with a bool result go through run(). The result is dropped, but an exception still
// reaches guarded().
QCoro::Task<void> HomeViewModel::withoutResult(QCoro::Task<bool> task) {
    co_await std::move(task);
}

// The returned task is not kept. QCoro coroutines start at once and go on without their task
// object, so the work continues after this returns.
void HomeViewModel::run(QCoro::Task<void> task) {
    guarded(QPointer(this), std::move(task));
}

// Both arguments are taken by value so that they live in the coroutine across the wait. The model
// may be destroyed in the meantime, so it is reached only through the QPointer, and only after
// checking it.
QCoro::Task<void> HomeViewModel::guarded(QPointer<HomeViewModel> self, QCoro::Task<void> task) {
    QString failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // An empty failure text shows nothing, the same as success.
    if (self && !failure.isEmpty()) {
        emit self->message(failure, noticeMilliseconds);
    }
}

void HomeViewModel::decideNewDrive(int index, bool share) {
    // The index comes from the screen and may be out of date after a rebuild, so it is checked
    // against the current list.
    if (controller() && index >= 0 && index < shownDrives_.size()) {
        run(controller()->decideNewDrive(shownDrives_.at(index), share));
    }
}

std::optional<QDateTime> HomeViewModel::pauseEndFor(const QString& choice, const QDateTime& now) {
    if (choice == QLatin1String("tomorrow")) {
        return nextMorning(now);
    }
    return choice.isEmpty() ? std::nullopt : pauseEndAfter(choice, now);
}

QVariantList HomeViewModel::pauseChoices() {
    const auto choice = [](const QString& label, const QString& value) {
        return QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("choice"), value}};
    };
    // The words and choices of the tray's pause entries.
    return {choice(QStringLiteral("Pause for 1 hour"), QStringLiteral("1h")),
            choice(QStringLiteral("Pause until tomorrow"), QStringLiteral("tomorrow")),
            choice(QStringLiteral("Pause until I resume"), QString())};
}

void HomeViewModel::pause() {
    if (controller()) {
        run(controller()->stop());
    }
}

void HomeViewModel::pauseFor(const QString& choice) {
    if (controller()) {
        run(controller()->stop(pauseEndFor(choice, now_())));
    }
}

void HomeViewModel::resume() {
    if (controller()) {
        run(controller()->start());
    }
}

void HomeViewModel::stopSharing(const QString& root) {
    if (controller() && controller()->config()) {
        run(tellingTakeBack(QPointer(this), withoutResult(controller()->removeRoot(root))));
    }
}

QCoro::Task<void> HomeViewModel::tellingTakeBack(QPointer<HomeViewModel> self, QCoro::Task<void> task) {
    co_await std::move(task);
    // The folder is no longer shared either way; the user hears when the server still lists it.
    if (self && self->controller() && !self->controller()->takeBackProblem().isEmpty()) {
        emit self->message(self->controller()->takeBackProblem(), noticeMilliseconds);
    }
}

void HomeViewModel::setServerMayChange(const QString& root, bool allowed) {
    if (controller() && controller()->config()) {
        run(withoutResult(controller()->setReadOnly(root, !allowed)));
    }
}

void HomeViewModel::addExclusion(const QString& root, const QString& pattern) {
    if (controller() && controller()->config()) {
        run(withoutResult(controller()->addExclusion(root, pattern.trimmed())));
    }
}

void HomeViewModel::removeExclusion(const QString& root, const QString& pattern) {
    if (controller() && controller()->config()) {
        run(withoutResult(controller()->removeExclusion(root, pattern)));
    }
}

// An empty path means the user has yet to choose, and leads to pickFolder() once access is
// granted. A storageCheck_ that is set takes the place of the controller's own check.
void HomeViewModel::addFolder(const QString& path) {
    if (!controller()) {
        return;
    }
    auto access = storageCheck_ ? storageCheck_() : controller()->ensureStorageAccess();
    adding(QPointer(this), std::move(access), path);
}

QCoro::Task<void> HomeViewModel::adding(QPointer<HomeViewModel> self, QCoro::Task<bool> access,
                                        QString path) {
    bool allowed = false;
    try {
        allowed = co_await std::move(access);
    } catch (...) {
        // A check that throws counts as a refusal, so the user gets the storage text and not the
        // exception's.
        allowed = false;
    }
    // The access check can take a while, and the model may be gone when it ends. Nothing of it may
    // be touched before this.
    if (!self) {
        co_return;
    }
    if (!allowed) {
        emit self->message(storageAccessText(), noticeMilliseconds);
    } else if (path.isEmpty()) {
        emit self->pickFolder();
    } else {
        self->addRoot(path);
    }
}

// An address that is not a local file gives an empty path and is ignored. cleanPath() drops a
// trailing slash, so "/data/Music/" is added as "/data/Music".
void HomeViewModel::folderChosen(const QUrl& folder) {
    const QString local = folder.toLocalFile();
    if (!local.isEmpty()) {
        addRoot(QDir::toNativeSeparators(QDir::cleanPath(local)));
    }
}

void HomeViewModel::addRoot(const QString& path) {
    if (!controller() || !controller()->config()) {
        return;
    }
    // Refused or asked first in the controller's words, as the command line says them.
    const ShareReview review = controller()->reviewShare(path);
    if (!review.refusal.isEmpty()) {
        emit message(review.refusal, noticeMilliseconds);
    } else if (!review.question.isEmpty()) {
        QString text = review.question;
        if (!review.skipped.isEmpty()) {
            text += QStringLiteral("\n\n") + review.skipped.join(QLatin1Char('\n'));
        }
        emit confirmShare(path, text);
    } else {
        confirmedShare(path);
    }
}

void HomeViewModel::confirmedShare(const QString& path) {
    if (controller() && controller()->config()) {
        run(withoutResult(controller()->addRoot(path)));
    }
}

// Both answers go to the controller, the refusal as well.
void HomeViewModel::restorePreviousRoots(bool share) {
    if (controller()) {
        run(controller()->restorePreviousRoots(share));
    }
}

// The shown value is not touched here; rebuild() reads it back from the controller, so the switch
// follows what really took effect.
void HomeViewModel::setStartAtLogin(bool on) {
    if (controller()) {
        run(controller()->setStartAtLogin(on));
    }
}

void HomeViewModel::unpair() {
    if (controller()) {
        run(tellingTakeBack(QPointer(this), controller()->unpair()));
    }
}

} // namespace quillbox
