#include "files/private_places.h"

#include <QDir>
#include <mutex>

namespace quillbox {

const QList<SecretPlace>& secretPlaces(PathRules::Style style) {
    static const QList<SecretPlace> posix{
        {QStringLiteral(".ssh"), QStringLiteral("SSH keys")},
        {QStringLiteral(".gnupg"), QStringLiteral("GnuPG keys")},
        {QStringLiteral(".password-store"), QStringLiteral("the password store")},
        {QStringLiteral(".local/share/keyrings"), QStringLiteral("the desktop's keyrings")},
        {QStringLiteral(".pki"), QStringLiteral("certificates and their keys")},
        {QStringLiteral(".netrc"), QStringLiteral("login passwords")},
        {QStringLiteral(".aws"), QStringLiteral("AWS credentials")},
        {QStringLiteral(".azure"), QStringLiteral("Azure credentials")},
        {QStringLiteral(".kube"), QStringLiteral("Kubernetes credentials")},
        {QStringLiteral(".docker/config.json"), QStringLiteral("Docker registry logins")},
        {QStringLiteral(".config/gcloud"), QStringLiteral("Google Cloud credentials")},
        {QStringLiteral(".config/gh"), QStringLiteral("GitHub CLI tokens")},
        {QStringLiteral(".mozilla"), QStringLiteral("Firefox profiles (saved passwords and cookies)")},
        {QStringLiteral(".config/google-chrome"),
         QStringLiteral("Chrome profiles (saved passwords and cookies)")},
        {QStringLiteral(".config/chromium"),
         QStringLiteral("Chromium profiles (saved passwords and cookies)")},
        {QStringLiteral(".thunderbird"), QStringLiteral("Thunderbird profiles (mail passwords)")},
    };
    static const QList<SecretPlace> windows{
        {QStringLiteral(".ssh"), QStringLiteral("SSH keys")},
        {QStringLiteral(".aws"), QStringLiteral("AWS credentials")},
        {QStringLiteral(".azure"), QStringLiteral("Azure credentials")},
        {QStringLiteral(".kube"), QStringLiteral("Kubernetes credentials")},
        {QStringLiteral(".docker\\config.json"), QStringLiteral("Docker registry logins")},
        {QStringLiteral("AppData\\Roaming\\Microsoft\\Credentials"), QStringLiteral("Windows credentials")},
        {QStringLiteral("AppData\\Local\\Microsoft\\Credentials"), QStringLiteral("Windows credentials")},
        {QStringLiteral("AppData\\Roaming\\Microsoft\\Protect"),
         QStringLiteral("the keys that protect Windows credentials")},
        {QStringLiteral("AppData\\Roaming\\gnupg"), QStringLiteral("GnuPG keys")},
        {QStringLiteral("AppData\\Roaming\\gcloud"), QStringLiteral("Google Cloud credentials")},
        {QStringLiteral("AppData\\Roaming\\GitHub CLI"), QStringLiteral("GitHub CLI tokens")},
        {QStringLiteral("AppData\\Roaming\\Mozilla\\Firefox\\Profiles"),
         QStringLiteral("Firefox profiles (saved passwords and cookies)")},
        {QStringLiteral("AppData\\Local\\Google\\Chrome\\User Data"),
         QStringLiteral("Chrome profiles (saved passwords and cookies)")},
        {QStringLiteral("AppData\\Local\\Microsoft\\Edge\\User Data"),
         QStringLiteral("Edge profiles (saved passwords and cookies)")},
        {QStringLiteral("AppData\\Local\\Chromium\\User Data"),
         QStringLiteral("Chromium profiles (saved passwords and cookies)")},
        {QStringLiteral("AppData\\Roaming\\Thunderbird\\Profiles"),
         QStringLiteral("Thunderbird profiles (mail passwords)")},
    };
    return style == PathRules::Style::windows ? windows : posix;
}

PrivatePlaces::PrivatePlaces(const QStringList& ownFolders, const QString& home, const PathRules& rules)
    : rules_(&rules) {
    const auto add = [&](const QString& path, Kind kind, const QString& holds) {
        if (path.isEmpty() || !rules.isFullPath(path)) {
            return;
        }
        const QString normal = rules.normalize(path);
        const QString canonical = files::realPath(normal).value_or(normal);
        const qsizetype index = places_.size();
        places_.append({canonical, kind, holds});
        // Both spellings: the one the program uses and the one the file system resolves it to.
        byKey_.insert(rules.comparisonKey(canonical), index);
        byKey_.insert(rules.comparisonKey(normal), index);
        names_.insert(rules.comparisonKey(rules.basename(canonical)));
        names_.insert(rules.comparisonKey(rules.basename(normal)));
        if (const std::optional<files::Identity> identity = files::identityOf(normal)) {
            byIdentity_.emplace(*identity, index);
        }
    };
    for (const QString& folder : ownFolders) {
        add(folder, Kind::own, QString());
    }
    const QString homeFolder = QDir::toNativeSeparators(home);
    if (rules.isFullPath(homeFolder)) {
        for (const SecretPlace& secret : secretPlaces(rules.style())) {
            add(rules.join(homeFolder, secret.path), Kind::secret, secret.holds);
        }
    }
}

const PrivatePlaces::Place* PrivatePlaces::placeOf(const files::Identity& identity) const {
    const auto found = byIdentity_.find(identity);
    return found == byIdentity_.end() ? nullptr : &places_[found->second];
}

const PrivatePlaces::Place* PrivatePlaces::placeAt(const QString& path) const {
    const auto found = byKey_.constFind(rules_->comparisonKey(path));
    return found == byKey_.cend() ? nullptr : &places_[*found];
}

const PrivatePlaces::Place* PrivatePlaces::placeAtOrOf(const QString& path) const {
    if (const Place* place = placeAt(path)) {
        return place;
    }
    if (byIdentity_.empty()) {
        return nullptr;
    }
    const std::optional<files::Identity> identity = files::identityOf(path);
    return identity ? placeOf(*identity) : nullptr;
}

const PrivatePlaces::Place* PrivatePlaces::ownFolderHolding(const QString& path) const {
    QString current = rules_->normalize(path);
    for (;;) {
        const Place* place = placeAtOrOf(current);
        if (place != nullptr && place->kind == Kind::own) {
            return place;
        }
        QString parent = rules_->dirname(current);
        if (parent == current) {
            return nullptr;
        }
        current = std::move(parent);
    }
}

QList<const PrivatePlaces::Place*> PrivatePlaces::placesInside(const QString& folder) const {
    QList<const Place*> inside;
    for (const Place& place : places_) {
        if (rules_->isWithin(folder, place.path)) {
            inside.append(&place);
        }
    }
    return inside;
}

namespace {

std::mutex currentMutex;
std::shared_ptr<const PrivatePlaces> current;

} // namespace

std::shared_ptr<const PrivatePlaces> currentPrivatePlaces() {
    const std::lock_guard lock(currentMutex);
    return current;
}

void setCurrentPrivatePlaces(std::shared_ptr<const PrivatePlaces> places) {
    const std::lock_guard lock(currentMutex);
    current = std::move(places);
}

} // namespace quillbox
