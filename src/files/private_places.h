#pragma once

#include "files/file_system.h"
#include "files/path_rules.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <unordered_map>

namespace quillbox {

// A place in a home folder that holds credentials: never indexed nor reached by a command when it
// lies inside a shared folder, though it may be shared itself on purpose.
struct SecretPlace {
    QString path;  // relative to the home folder, in the platform's separators
    QString holds; // what it holds, for the warning before it is shared itself
};

// The built-in list of credential places of a platform: the one list the sandbox, the indexer,
// the watcher and the front ends' warnings use.
const QList<SecretPlace>& secretPlaces(PathRules::Style style);

// The places that no shared folder hands to the server: the agent's own folders (its settings,
// the key that protects the token, the preview cache, the activity log, the locks) and the
// credential places of the user's home. Each is known by its identity (files::Identity) when it
// exists, so a second path to it (a bind mount, another spelling, a link) is known too, and by its
// canonical path text, which also covers a place made after this was built.
//
// Immutable after construction; shared by the sandbox, the indexer and the watcher of one run.
class PrivatePlaces {
public:
    enum class Kind { own, secret };

    struct Place {
        QString path; // canonical where it exists, else normalised
        Kind kind = Kind::own;
        QString holds; // for a secret place: what it holds
    };

    PrivatePlaces(const QStringList& ownFolders, const QString& home,
                  const PathRules& rules = nativePathRules());

    const QList<Place>& places() const noexcept { return places_; }

    // The place whose identity this is; nothing for any other item.
    const Place* placeOf(const files::Identity& identity) const;
    // The place whose path text this is exactly (compared under the rules' key).
    const Place* placeAt(const QString& path) const;
    // The place that the item at the path is, by its path text or by the identity of what is there
    // now (links followed).
    const Place* placeAtOrOf(const QString& path) const;
    // Whether some place has this last component: items of any other name can be told apart by
    // their identity alone, which a listing may not give (Windows).
    bool hasName(const QString& name) const { return names_.contains(rules_->comparisonKey(name)); }

    // The agent's own folder that the path is or lies inside, by text or by the identity of the
    // path and each folder above it.
    const Place* ownFolderHolding(const QString& path) const;
    // The places (own or secret) that lie strictly inside the folder, by their path text.
    QList<const Place*> placesInside(const QString& folder) const;

private:
    struct IdentityHash {
        std::size_t operator()(const files::Identity& id) const noexcept {
            return std::hash<std::uint64_t>()(id.device * 1000003u ^ id.fileId);
        }
    };

    const PathRules* rules_;
    QList<Place> places_;
    std::unordered_map<files::Identity, qsizetype, IdentityHash> byIdentity_;
    QHash<QString, qsizetype> byKey_; // comparison keys of the paths
    QSet<QString> names_;             // comparison keys of the last components
};

// The private places of the running program, which the runner sets for its run; nothing until it
// does. Readers take the current one at once and keep it for what they do.
std::shared_ptr<const PrivatePlaces> currentPrivatePlaces();
void setCurrentPrivatePlaces(std::shared_ptr<const PrivatePlaces> places);

} // namespace quillbox
