#include "service/service_notices.h"

#include "platform/missing_root.h"

namespace quillbox {

QList<Notice> noticesFor(const AgentStatus& before, const AgentStatus& after,
                         QString (*reason)(const QString& root)) {
    QList<Notice> notices;
    if (after.state == AgentState::unpaired && before.state != AgentState::unpaired && after.message) {
        notices.append({QStringLiteral("pairing"),
                        QStringLiteral("Disconnected from Pellomar"),
                        *after.message,
                        {{QString::fromLatin1(notice_actions::pairAgain), QStringLiteral("Pair again")}}});
    }
    for (const QString& root : after.missingRoots) {
        if (!before.missingRoots.contains(root)) {
            const QString why = reason ? reason(root) : missingRootReason(root);
            notices.append({QStringLiteral("missing:") + root, QStringLiteral("A shared folder is missing"),
                            root + QStringLiteral(": ") + why +
                                QStringLiteral(". Anything sent to it waits until it’s back.")});
        }
    }
    return notices;
}

QList<Notice> noticesFor(const QList<NewDrive>& before, const QList<NewDrive>& after) {
    QList<Notice> notices;
    for (const NewDrive& drive : after) {
        const bool offered = std::any_of(before.begin(), before.end(), [&](const NewDrive& earlier) {
            return earlier.serial == drive.serial;
        });
        if (!offered) {
            notices.append(
                {QStringLiteral("drive:") + drive.serial,
                 QStringLiteral("New drive plugged in: ") + drive.name,
                 QStringLiteral("Open Quillbox to share it with Pellomar, so you can reach its files "
                                "from your other devices."),
                 {{QString::fromLatin1(notice_actions::shareDrive), QStringLiteral("Share it")},
                  {QString::fromLatin1(notice_actions::declineDrive), QStringLiteral("Not now")}}});
        }
    }
    return notices;
}

QString driveSerialOf(const QString& tag) {
    static const QString prefix = QStringLiteral("drive:");
    return tag.startsWith(prefix) ? tag.mid(prefix.size()) : QString();
}

} // namespace quillbox
