#pragma once

#include "settings/secret_store.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <chrono>
#include <exception>
#include <optional>

namespace quillbox::test {

// A secret store in memory that records what was asked of it and fails or stalls on request.
class FakeSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        keys.push_back(key);
        ++reads;
        while (hold) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        }
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
        co_return value;
    }
    QCoro::Task<void> write(QString key, QString text) override {
        keys.push_back(key);
        ++writes;
        if (writeFailure) {
            std::rethrow_exception(writeFailure);
        }
        value = text;
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        keys.push_back(key);
        ++removes;
        if (removeFailure) {
            std::rethrow_exception(removeFailure);
        }
        value.reset();
        co_return;
    }

    std::optional<QString> value;
    std::exception_ptr readFailure;
    std::exception_ptr removeFailure;
    std::exception_ptr writeFailure;
    bool hold = false; // read() waits while this is true
    int reads = 0;
    int removes = 0;
    int writes = 0;
    QStringList keys;
};

} // namespace quillbox::test
