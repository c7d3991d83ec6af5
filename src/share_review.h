#pragma once

#include "files/private_places.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace quillbox {

// What the front ends tell the user before a folder is shared: a refusal, or a question to confirm.
// The controller makes it, so the window and the command line say the same.
struct ShareReview {
    // Why the folder cannot be shared; empty when it can.
    QString refusal;
    // What the user is asked before it is shared (the whole home folder, a folder of credentials);
    // empty when nothing needs asking.
    QString question;
    // With the question for a home folder: what stays private inside it, one line each.
    QStringList skipped;
    // With the question for a folder of credentials: what it holds, for a front end that shares
    // it without asking (quillbox_cli share --yes).
    QString warning;
};

// What a review is judged against.
struct ShareContext {
    QStringList shared;     // the folders shared now
    QString home;           // this user's home folder
    QStringList otherHomes; // other users' home folders
    bool superUser = false; // root may share /root, its own home
    std::shared_ptr<const PrivatePlaces> places;
    const PathRules* rules = &nativePathRules();
};

// Refused: "/" and every system folder itself, anything inside a system folder but below
// /var/home, /srv, /opt and /run/media, one of the agent's own folders or a folder inside one,
// another user's home, a folder inside a shared folder or one that holds a shared folder. Asked
// first: the whole home folder, and a folder of credentials or one inside it.
ShareReview reviewShare(const QString& folder, const ShareContext& context);

// The context of this user and computer, with the folders shared now.
ShareContext currentShareContext(const QStringList& shared);

} // namespace quillbox
