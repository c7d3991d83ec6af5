#pragma once

#include "core/agent_model.h"
#include "settings/keys.h"
#include "settings/secret_store.h"
#include "settings/settings_files.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace quillbox {

// What survives a restart: the configuration and the device token, kept in the shared settings
// folder, with the platform's secret store as a second place to find a token (under
// "qb.deviceToken": read when the token file gives none, and deleted on clear). Holds no state
// besides its two fields: every load reads the files again. Constructing one touches no file.
class ConfigStore {
public:
    static constexpr auto secretKey = secret_keys::deviceToken;

    explicit ConfigStore(std::shared_ptr<SecretStore> secretStore = std::make_shared<KeychainSecretStore>(),
                         SettingsFiles settings = SettingsFiles(SettingsFiles::defaultDir()));

    SettingsFiles& settings() { return settings_; }
    // The store the token's second copy is in; other secrets of the agent are kept there too.
    const std::shared_ptr<SecretStore>& secretStore() const { return secretStore_; }
    const SettingsFiles& settings() const { return settings_; }

    std::optional<AgentConfig> load() const;
    void save(const AgentConfig& config);
    // Changes the stored configuration in one read-modify-write under the settings mutex (see
    // SettingsFiles::updateConfig); gives it as written, absent while the device is not paired.
    std::optional<AgentConfig> update(const std::function<void(AgentConfig&)>& edit);
    // The token file's token; else the secret store's, which is then written to the token file so
    // that the background program finds it too. Failures of that read or write propagate.
    QCoro::Task<std::optional<QString>> readToken();
    void writeToken(const QString& token);
    // Deletes the token from the secret store (a failure of the store itself is ignored), then
    // clears the pairing in the settings folder.
    QCoro::Task<void> clear();

private:
    std::shared_ptr<SecretStore> secretStore_;
    SettingsFiles settings_;
};

} // namespace quillbox
