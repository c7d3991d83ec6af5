#pragma once

#include "core/agent_model.h"
#include "platform/background_supervisor.h"

#include <QList>
#include <QString>

namespace quillbox {

// What the background program tells the user through a desktop notification.
struct Notice {
    QString tag; // a later notice with the same tag replaces this one on screen
    QString title;
    QString body;

    bool operator==(const Notice&) const = default;
};

// The notices one status report of the engine brings after the one before: the server ended the
// pairing; a shared folder went missing (each one once, until it is back). Reasons for missing
// folders come from `reason` (missingRootReason by default).
QList<Notice> noticesFor(const AgentStatus& before, const AgentStatus& after,
                         QString (*reason)(const QString& root) = nullptr);
// The notices a new list of drives on offer brings: each drive that was not offered before.
QList<Notice> noticesFor(const QList<NewDrive>& before, const QList<NewDrive>& after);

} // namespace quillbox
