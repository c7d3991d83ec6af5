#pragma once

#include "core/errors.h"
#include "core/timing.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace quillbox {

// The platform's secret store refused an operation (access denied, a locked store the user did
// not open, a delete that failed).
class SecretStoreError : public Error {
public:
    using Error::Error;
};

// A protected key-value store of the platform.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The value under the key. Absent when there is none, and when the machine has no usable
    // secret store at all. Raises SecretStoreError when the store is there but refuses.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Keeps the value under the key, replacing one there. Raises SecretStoreError when the store
    // fails, cannot be reached or the machine has none: the value is then kept nowhere.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removes the key; a missing key is no error. Raises SecretStoreError when the store fails or
    // cannot be reached.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The system's secret store through QtKeychain: the Secret Service on Linux, the Credential
// Manager on Windows. Every call gives up after the time limit (a store that never answers
// counts as no store), so nothing waits on it for ever.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr Milliseconds defaultTimeLimit{10000};

    explicit KeychainSecretStore(QString service = QStringLiteral("com.quillbox"),
                                 Milliseconds timeLimit = defaultTimeLimit);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString service_;
    Milliseconds timeLimit_;
};

} // namespace quillbox
