#include "settings/secret_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <functional>
#include <qt6keychain/keychain.h>

namespace quillbox {

namespace {

// What a finished job said; copied out on the keychain's thread.
struct Outcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// The thread every keychain job runs on, with an event loop of its own. A call that blocks inside
// a job (the Secret Service is reached over D-Bus, and a service that is activated but never
// answers holds a call for the bus's own limit of 25 s) holds this thread, never the caller's.
// The keychain runs its jobs one at a time anyway, so one thread for all loses nothing.
QThread* keychainThread = nullptr;

// On the way out the thread's loop is ended; a thread held by a call that never returned is left
// to the end of the process rather than waited for.
void endKeychainThread() {
    keychainThread->quit();
    keychainThread->wait(QDeadlineTimer(1000));
}

// An object on the keychain's thread, made with the thread on first use; both live as long as
// the process.
QObject* keychainContext() {
    static QObject* const context = [] {
        auto* object = new QObject;
        keychainThread = new QThread;
        keychainThread->setObjectName(QStringLiteral("keychain"));
        object->moveToThread(keychainThread);
        keychainThread->start();
        qAddPostRoutine(&endKeychainThread);
        return object;
    }();
    return context;
}

// Runs a job made by `make` on the keychain's thread and gives what it said, or nothing when the
// time limit ran out first. A job that did not end in time runs on there and deletes itself.
QCoro::Task<std::optional<Outcome>> runJob(std::function<QKeychain::Job*()> make, Milliseconds timeLimit) {
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    QFutureWatcher<Outcome> watcher;
    // Connected before the job can start, so an early end cannot be missed.
    auto finished = qCoro(&watcher, &QFutureWatcherBase::finished, timeLimit);
    watcher.setFuture(promise->future());
    QMetaObject::invokeMethod(
        keychainContext(),
        [make = std::move(make), promise] {
            QKeychain::Job* job = make();
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* done) {
                Outcome outcome{done->error(), done->errorString(), {}};
                if (const auto* read = qobject_cast<const QKeychain::ReadPasswordJob*>(done)) {
                    outcome.text = read->textData();
                }
                promise->addResult(std::move(outcome));
                promise->finish();
            });
            job->start();
        },
        Qt::QueuedConnection);
    const auto ended = co_await std::move(finished);
    // A job that went without saying anything counts like one that did not end in time.
    if (!ended || watcher.future().resultCount() == 0) {
        co_return std::nullopt;
    }
    co_return watcher.future().result();
}

// A job of that kind for the key, run as runJob does.
template <typename JobKind>
QCoro::Task<std::optional<Outcome>> runKeyed(QString service, QString key, Milliseconds timeLimit) {
    return runJob(
        [service, key] {
            auto* job = new JobKind(service);
            job->setKey(key);
            return job;
        },
        timeLimit);
}

QString describe(const Outcome& outcome) {
    return outcome.errorString.isEmpty() ? QStringLiteral("The secret store failed")
                                         : QStringLiteral("The secret store failed: ") + outcome.errorString;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, Milliseconds timeLimit)
    : service_(std::move(service)), timeLimit_(timeLimit) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
    auto running = runKeyed<QKeychain::ReadPasswordJob>(service_, key, timeLimit_);
    const std::optional<Outcome> outcome = co_await std::move(running);
    if (!outcome) {
        co_return std::nullopt; // a store that does not answer is no store
    }
    switch (outcome->error) {
    case QKeychain::NoError:
        co_return outcome->text;
    case QKeychain::EntryNotFound:
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        // OtherError is how an unreachable Secret Service shows (no D-Bus session, no provider
        // of org.freedesktop.secrets): the machine has no store to read from.
        co_return std::nullopt;
    default:
        throw SecretStoreError(describe(*outcome));
    }
}

QCoro::Task<void> KeychainSecretStore::write(QString key, QString value) {
    const QString service = service_;
    auto running = runJob(
        [service, key, value] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(key);
            job->setTextData(value);
            return job;
        },
        timeLimit_);
    const std::optional<Outcome> outcome = co_await std::move(running);
    if (!outcome) {
        throw SecretStoreError(QStringLiteral("The secret store did not answer"));
    }
    if (outcome->error == QKeychain::NoBackendAvailable || outcome->error == QKeychain::OtherError) {
        throw SecretStoreError(QStringLiteral("This computer has no secret store to keep it in"));
    }
    if (outcome->error != QKeychain::NoError) {
        throw SecretStoreError(describe(*outcome));
    }
}

QCoro::Task<void> KeychainSecretStore::remove(QString key) {
    auto running = runKeyed<QKeychain::DeletePasswordJob>(service_, key, timeLimit_);
    const std::optional<Outcome> outcome = co_await std::move(running);
    if (!outcome) {
        throw SecretStoreError(QStringLiteral("The secret store did not answer"));
    }
    if (outcome->error != QKeychain::NoError && outcome->error != QKeychain::EntryNotFound) {
        throw SecretStoreError(describe(*outcome));
    }
}

} // namespace quillbox
