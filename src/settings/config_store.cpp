/*
 * Passes configuration calls straight on to the settings files, and brings in the secret store
 * only for reading and clearing the token.
 */
#include "settings/config_store.h"

namespace quillbox {

ConfigStore::ConfigStore(std::shared_ptr<SecretStore> secretStore, SettingsFiles settings)
    : secretStore_(std::move(secretStore)), settings_(std::move(settings)) {}

std::optional<AgentConfig> ConfigStore::load() const {
    return settings_.loadConfig();
}

void ConfigStore::save(const AgentConfig& config) {
    settings_.saveConfig(config);
}

std::optional<AgentConfig> ConfigStore::update(const std::function<void(AgentConfig&)>& edit) {
    return settings_.updateConfig(edit);
}

QCoro::Task<std::optional<QString>> ConfigStore::readToken() {
    if (auto token = settings_.readToken()) {
        co_return token;
    }
    // A local of the coroutine, so the key lives on in its frame across the co_await.
    const QString key = QString::fromLatin1(secretKey);
    auto reading = secretStore_->read(key);
    auto stored = co_await std::move(reading);
    // An empty secret counts as none and is never copied to the token file.
    if (!stored || stored->isEmpty()) {
        co_return std::nullopt;
    }
    settings_.writeToken(*stored);
    co_return stored;
}

void ConfigStore::writeToken(const QString& token) {
    settings_.writeToken(token);
}

QCoro::Task<void> ConfigStore::clear() {
    const QString key = QString::fromLatin1(secretKey);
    try {
        auto removing = secretStore_->remove(key);
        co_await std::move(removing);
    } catch (const SecretStoreError&) {
        // The store's own failure does not keep the device paired.
    }
    // Reached also after a SecretStoreError; any other exception leaves earlier, with the pairing
    // still in place.
    settings_.clearPairing();
}

} // namespace quillbox
