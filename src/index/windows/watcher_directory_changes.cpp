// Change notifications on Windows: win32::DirectoryChanges on the root, for its whole subtree; the
// completion event reaches the event loop through a QWinEventNotifier, so everything runs on the
// engine's thread. A move out of the tree arrives as a removal and a move into it as an addition;
// a rename inside it pairs the old and the new name. An overflowing buffer, a failed request or the
// root's deletion ends the subscription.
#include "core/errors.h"
#include "core/qobject_ptr.h"
#include "core/windows/wide_text.h"
#include "files/path_rules.h"
#include "index/watcher.h"
#include "win32/directory_changes.h"

#include <QWinEventNotifier>

namespace quillbox {

namespace {

class DirectoryChangesWatch final : public WatchSubscription {
public:
    DirectoryChangesWatch(const QString& root, WatchSink sink)
        : root_(windowsPathRules().normalize(root)), sink_(std::move(sink)) {
        std::error_code error;
        changes_ = win32::DirectoryChanges::open(std::filesystem::path(root_.toStdWString()), error);
        if (!changes_) {
            throw FileSystemError(QStringLiteral("Cannot watch folder"), root,
                                  QString::fromStdString(error.message()));
        }
        notifier_.reset(new QWinEventNotifier(changes_->event()));
        QObject::connect(notifier_.get(), &QWinEventNotifier::activated, notifier_.get(),
                         [this] { _onCompleted(); });
    }

    ~DirectoryChangesWatch() override {
        *alive_ = false;
        if (notifier_) {
            notifier_->setEnabled(false);
        }
    }

    DirectoryChangesWatch(const DirectoryChangesWatch&) = delete;
    DirectoryChangesWatch& operator=(const DirectoryChangesWatch&) = delete;

private:
    QString pathOf(const std::wstring& name) const {
        return windowsPathRules().join(root_, textOfUnits(name));
    }

    void _onCompleted() {
        if (ended_) {
            return;
        }
        std::optional<win32::DirectoryChanges::Batch> batch = changes_->collect();
        if (!batch) {
            return;
        }
        const WatchSink sink = sink_; // a sink call may destroy this object
        const auto alive = alive_;
        if (batch->ended) {
            ended_ = true;
            notifier_->setEnabled(false);
        }
        for (const win32::DirectoryChange& change : batch->changes) {
            FileEvent event;
            event.path = pathOf(change.name);
            event.isFolder = change.isFolder;
            switch (change.action) {
            case win32::DirectoryChange::Action::added:
                event.kind = FileEvent::Kind::created;
                break;
            case win32::DirectoryChange::Action::removed:
                event.kind = FileEvent::Kind::deleted;
                break;
            case win32::DirectoryChange::Action::modified:
                event.kind = FileEvent::Kind::modified;
                break;
            case win32::DirectoryChange::Action::renamed:
                event.kind = FileEvent::Kind::moved;
                if (change.newName) {
                    event.destination = pathOf(*change.newName);
                }
                break;
            }
            if (sink.onEvent) {
                sink.onEvent(event);
            }
            if (!*alive) {
                return;
            }
        }
        if (batch->ended && sink.onEnded) {
            // Failed, the root is gone, or more changes than the buffer holds: start over.
            sink.onEnded();
        }
    }

    QString root_;
    WatchSink sink_;
    std::unique_ptr<win32::DirectoryChanges> changes_;
    bool ended_ = false;
    LaterPtr<QWinEventNotifier> notifier_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

bool nativeWatchSupported() {
    return true;
}

std::unique_ptr<WatchSubscription> startNativeWatch(const QString& root, WatchSink sink) {
    return std::make_unique<DirectoryChangesWatch>(root, std::move(sink));
}

} // namespace quillbox
