#pragma once

#include "core/agent_model.h"
#include "platform/background_supervisor.h"

#include <QList>
#include <QString>

namespace quillbox {

// A button of a notification, where the desktop shows them: its key comes back when chosen.
struct NoticeAction {
    QString key;
    QString label;

    bool operator==(const NoticeAction&) const = default;
};

// The keys of the notices' actions.
namespace notice_actions {
inline constexpr auto shareDrive = "share";   // "Share it", on a new drive
inline constexpr auto declineDrive = "later"; // "Not now", on a new drive
inline constexpr auto pairAgain = "pair";     // "Pair again", when the server ended the pairing
} // namespace notice_actions

// What the background program tells the user through a desktop notification.
struct Notice {
    QString tag; // a later notice with the same tag replaces this one on screen
    QString title;
    QString body;
    QList<NoticeAction> actions = {};

    bool operator==(const Notice&) const = default;
};

// The notices one status report of the engine brings after the one before: the server ended the
// pairing; a shared folder went missing (each one once, until it is back). Reasons for missing
// folders come from `reason` (missingRootReason by default).
QList<Notice> noticesFor(const AgentStatus& before, const AgentStatus& after,
                         QString (*reason)(const QString& root) = nullptr);
// The notices a new list of drives on offer brings: each drive that was not offered before.
QList<Notice> noticesFor(const QList<NewDrive>& before, const QList<NewDrive>& after);

// The drive a notice's tag names ("drive:<serial>"); empty for other notices.
QString driveSerialOf(const QString& tag);

} // namespace quillbox
