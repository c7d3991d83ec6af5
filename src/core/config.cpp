/*
 * Keeps the configuration and the device token in the settings files, with the secret store as a
 * second place to look for the token. Only reading a token and clearing the pairing wait on that
 * store.
 */
#include "core/config.h"

namespace quillbox {

ConfigStore::ConfigStore(std::shared_ptr<SecretStore> secretStore, SettingsFiles settings)
    : secretStore_(std::move(secretStore)), settings_(std::move(settings)) {}

QCoro::Task<std::optional<AgentConfig>> ConfigStore::load() {
    co_return settings_.loadConfig();
}

QCoro::Task<void> ConfigStore::save(AgentConfig config) {
    settings_.saveConfig(config);
    co_return;
}

QCoro::Task<std::optional<AgentConfig>> ConfigStore::update(std::function<void(AgentConfig&)> edit) {
    co_return settings_.updateConfig(edit);
}

QCoro::Task<std::optional<QString>> ConfigStore::readToken() {
    if (auto token = settings_.readToken()) {
        co_return token;
    }
    const QString key = QString::fromLatin1(secretKey);
    auto reading = secretStore_->read(key);
    auto stored = co_await std::move(reading);
    if (!stored || stored->isEmpty()) {
        co_return std::nullopt;
    }
    // Copied into the settings so that the check at the top can find it next time without asking
    // the store.
    settings_.writeToken(*stored);
    co_return stored;
}

QCoro::Task<void> ConfigStore::writeToken(QString token) {
    settings_.writeToken(token);
    co_return;
}

QCoro::Task<void> ConfigStore::clear() {
    const QString key = QString::fromLatin1(secretKey);
    // Only SecretStoreError is swallowed; another exception would leave before clearPairing, with
    // the settings untouched.
    try {
        auto removing = secretStore_->remove(key);
        co_await std::move(removing);
    } catch (const SecretStoreError&) {
        // The store's own failure does not keep the device paired.
    }
    settings_.clearPairing();
}

} // namespace quillbox
