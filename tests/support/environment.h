#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

namespace quillbox::test {

// Sets and unsets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

    void set(const char* name, const QString& value);
    void unset(const char* name);

    // Points every per-user folder of the XDG layout (config, data, cache, runtime) and HOME into
    // the given folder, creating them, so a test never touches the real user's files.
    void isolateUserFolders(const QString& root);

private:
    void remember(const char* name);
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

} // namespace quillbox::test
