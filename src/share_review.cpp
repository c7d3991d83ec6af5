#include "share_review.h"

#include "engine/agent_folders.h"
#include "platform/user_homes.h"

#include <QDir>

namespace quillbox {

namespace {

// The canonical form where the folder exists (links resolved), else the normalised text.
QString canonical(const QString& path, const PathRules& rules) {
    const QString normal = rules.normalize(path);
    return files::realPath(normal).value_or(normal);
}

// POSIX folders that hold other users' or the system's files, refused themselves beside the
// system entries below "/".
bool isPosixSharedPlace(const QString& path) {
    static const QStringList places{QStringLiteral("/home"),       QStringLiteral("/tmp"),
                                    QStringLiteral("/media"),      QStringLiteral("/mnt"),
                                    QStringLiteral("/run/media"),  QStringLiteral("/var/home"),
                                    QStringLiteral("/lost+found"), QStringLiteral("/root")};
    return places.contains(path);
}

// Below these the user's own folders may lie, though the folders themselves are system folders.
bool isBelowUserPlace(const QString& path) {
    static const QStringList places{QStringLiteral("/var/home"), QStringLiteral("/srv"),
                                    QStringLiteral("/opt"), QStringLiteral("/run/media")};
    const PathRules& rules = posixPathRules();
    return std::any_of(places.cbegin(), places.cend(),
                       [&](const QString& place) { return rules.isWithin(place, path); });
}

QString systemRefusal(const QString& folder, const ShareContext& context) {
    const PathRules& rules = *context.rules;
    if (rules.style() == PathRules::Style::windows) {
        return isWindowsSystemPath(folder)
                   ? QStringLiteral("Windows system folders cannot be shared: ") + folder
                   : QString();
    }
    if (folder == QLatin1String("/")) {
        return QStringLiteral("The whole file system cannot be shared: /");
    }
    const QString refused = QStringLiteral("System folders cannot be shared: ") + folder;
    const bool rootsHome = rules.equalsOrIsWithin(QStringLiteral("/root"), folder);
    if (rootsHome) {
        return context.superUser ? QString() : refused; // root's own home is root's to share
    }
    if (isPosixSharedPlace(folder)) {
        return refused;
    }
    if (isPosixSystemPath(folder) && !isBelowUserPlace(folder)) {
        return refused;
    }
    return {};
}

} // namespace

ShareReview reviewShare(const QString& folderText, const ShareContext& context) {
    const PathRules& rules = *context.rules;
    const QString folder = canonical(folderText, rules);
    ShareReview review;
    if (QString refusal = systemRefusal(folder, context); !refusal.isEmpty()) {
        review.refusal = std::move(refusal);
        return review;
    }
    if (context.places && context.places->ownFolderHolding(folder) != nullptr) {
        review.refusal =
            QStringLiteral("Pellomar keeps its own files in this folder and never shares them: ") +
            folderText;
        return review;
    }
    for (const QString& home : context.otherHomes) {
        if (rules.equalsOrIsWithin(canonical(home, rules), folder)) {
            review.refusal = QStringLiteral("Another user's home folder cannot be shared: ") + folderText;
            return review;
        }
    }
    for (const QString& sharedText : context.shared) {
        const QString shared = canonical(sharedText, rules);
        if (rules.isWithin(shared, folder)) {
            review.refusal = QStringLiteral("Already shared as part of ") + sharedText;
            return review;
        }
        if (rules.isWithin(folder, shared)) {
            review.refusal = QStringLiteral("A folder inside it is already shared: ") + sharedText;
            return review;
        }
    }

    const QString home = canonical(context.home, rules);
    if (!context.home.isEmpty() && rules.same(folder, home)) {
        review.question = QStringLiteral("Share your whole home folder %1? Pellomar leaves out what holds "
                                         "passwords and keys, and its own files:")
                              .arg(folderText);
        if (context.places) {
            for (const PrivatePlaces::Place* place : context.places->placesInside(folder)) {
                if (files::kindOf(place->path) == files::Kind::missing) {
                    continue;
                }
                const QString relative = rules.relative(folder, place->path);
                review.skipped.append(place->kind == PrivatePlaces::Kind::own
                                          ? relative + QStringLiteral(" (Pellomar's own files)")
                                          : relative + QStringLiteral(" (") + place->holds +
                                                QLatin1Char(')'));
            }
        }
        return review;
    }
    if (context.places) {
        // A folder of credentials itself, or one inside it: shared on purpose only.
        QString current = folder;
        for (;;) {
            const PrivatePlaces::Place* place = context.places->placeAtOrOf(current);
            if (place != nullptr && place->kind == PrivatePlaces::Kind::secret) {
                review.warning = QStringLiteral("%1 holds %2.").arg(folderText, place->holds);
                review.question = review.warning + QStringLiteral(" Share it anyway?");
                return review;
            }
            const QString parent = rules.dirname(current);
            if (parent == current) {
                break;
            }
            current = parent;
        }
    }
    return review;
}

ShareContext currentShareContext(const QStringList& shared) {
    ShareContext context;
    context.shared = shared;
    context.home = QDir::toNativeSeparators(QDir::homePath());
    context.otherHomes = otherUsersHomes();
    context.superUser = runsAsSuperUser();
    context.places = agentPrivatePlaces();
    return context;
}

} // namespace quillbox
