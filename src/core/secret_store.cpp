#include "core/secret_store.h"

#include "core/qobject_ptr.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace quillbox {

namespace {

// Runs a started-here job to its end or to the time limit. A job that finished is handed back to
// the caller; one that did not is left to delete itself whenever it ends.
QCoro::Task<bool> runJob(QKeychain::Job* job, Milliseconds timeLimit) {
    job->setAutoDelete(false);
    // Connected before the start, so an early finish cannot be missed.
    auto finished = qCoro(job, &QKeychain::Job::finished, timeLimit);
    job->start();
    const auto result = co_await std::move(finished);
    if (!result) {
        job->setAutoDelete(true);
        co_return false;
    }
    co_return true;
}

QString describe(const QKeychain::Job& job) {
    const QString detail = job.errorString();
    return detail.isEmpty() ? QStringLiteral("The secret store failed")
                            : QStringLiteral("The secret store failed: ") + detail;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, Milliseconds timeLimit)
    : service_(std::move(service)), timeLimit_(timeLimit) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    auto running = runJob(job, timeLimit_);
    if (!co_await std::move(running)) {
        co_return std::nullopt; // a store that does not answer is no store
    }
    const LaterPtr<QKeychain::ReadPasswordJob> owned(job);
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        // OtherError is how an unreachable Secret Service shows (no D-Bus session, no provider
        // of org.freedesktop.secrets): the machine has no store to read from.
        co_return std::nullopt;
    default:
        throw SecretStoreError(describe(*job));
    }
}

QCoro::Task<void> KeychainSecretStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    auto running = runJob(job, timeLimit_);
    if (!co_await std::move(running)) {
        throw SecretStoreError(QStringLiteral("The secret store did not answer"));
    }
    const LaterPtr<QKeychain::DeletePasswordJob> owned(job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        throw SecretStoreError(describe(*job));
    }
}

} // namespace quillbox
