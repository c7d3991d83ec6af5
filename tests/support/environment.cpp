/*
 * Changes variables of the current process and saves each one's earlier value before its first
 * change, for the destructor to restore.
 */
#include "environment.h"

#include <QDir>
#include <QFile>

namespace quillbox::test {

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        // An empty optional means the variable did not exist, which differs from one set to an
        // empty value.
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

void ScopedEnvironment::remember(const char* name) {
    // Only the first change saves: after set("A", "1") and set("A", "2"), the value from before
    // both comes back.
    if (saved_.count(name) == 0) {
        saved_[name] =
            qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }
}

void ScopedEnvironment::set(const char* name, const QString& value) {
    remember(name);
    qputenv(name, value.toUtf8());
}

void ScopedEnvironment::unset(const char* name) {
    remember(name);
    qunsetenv(name);
}

void ScopedEnvironment::isolateUserFolders(const QString& root) {
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [name, folder] : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(folder);
        QDir().mkpath(path);
        // Owner-only access (0700), which the XDG specification demands of XDG_RUNTIME_DIR.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        set(name, path);
    }
}

} // namespace quillbox::test
