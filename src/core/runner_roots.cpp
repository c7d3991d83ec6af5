// The runner's view of its shared roots: which are present, which are missing (an unplugged
// drive), and which commands must wait for a missing one.
#include "core/runner.h"

#include "core/disk.h"

#include <QDir>

namespace quillbox {

// Relies on the last _checkRoots() and does not touch the disk; the order of roots_ is kept.
QStringList AgentRunner::_presentRoots() const {
    QStringList present;
    for (const QString& root : roots_) {
        if (!missing_.contains(root)) {
            present.append(root);
        }
    }
    return present;
}

// Brings missing_ in line with the disk and reports only differences from the previous check. A
// root that stays missing changes nothing, and one that returns is also listed in cameBack.
AgentRunner::RootCheck AgentRunner::_checkRoots() {
    RootCheck check;
    for (const QString& root : roots_) {
        if (folderExists(root)) {
            if (missing_.remove(root)) {
                check.cameBack.append(root);
                check.changed = true;
            }
        } else if (!missing_.contains(root)) {
            missing_.insert(root);
            check.changed = true;
        }
    }
    if (check.changed) {
        _emit(latest_.state);
    }
    return check;
}

void AgentRunner::_onRootCheck() {
    const RootCheck check = _checkRoots();
    if (!check.changed) {
        return;
    }
    // The server learns the new availability and disk space now rather than at the next beat.
    [](std::shared_ptr<AgentRunner> self) -> QCoro::Task<void> {
        // The runner is passed as a parameter because that lives in the coroutine's frame and
        // keeps the object alive across the co_await; a capture would die with the temporary
        // lambda. Nobody awaits this task, so a failed heartbeat is dropped here.
        try {
            co_await self->_sendHeartbeat();
        } catch (...) {
        }
    }(shared_from_this());
}

std::optional<QString> AgentRunner::_missingRootFor(const AgentCommand& command) const {
    if (missing_.isEmpty() || !command.payload.is_object()) {
        return std::nullopt;
    }
    // The first of these members that lies in a missing root decides; members that are absent, not
    // strings or not absolute are passed over.
    for (const char* key : {"path", "from", "to", "folder"}) {
        const auto it = command.payload.find(key);
        if (it == command.payload.end() || !it->is_string()) {
            continue;
        }
        const QString value = fromUtf8(it->get_ref<const std::string&>());
        if (!value.startsWith(QLatin1Char('/'))) {
            continue;
        }
        const QString path = QDir::cleanPath(value);
        for (const QString& root : roots_) {
            // The added slash keeps "/data" from claiming "/database/x".
            const bool inside = path == root || root == QLatin1String("/") ||
                                path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
            if (inside) {
                if (missing_.contains(root)) {
                    return root;
                }
                // The first root in the list that contains the path settles this member, even if a
                // later root contains it as well.
                break;
            }
        }
    }
    return std::nullopt;
}

void AgentRunner::_startOnlineWork() {
    // Replaces the timer of an earlier start, so that checks do not run twice per interval.
    rootCheckTimer_.reset(new QTimer);
    QObject::connect(rootCheckTimer_.get(), &QTimer::timeout, [this] { _onRootCheck(); });
    rootCheckTimer_->start(options_.rootCheckInterval);
}

} // namespace quillbox
