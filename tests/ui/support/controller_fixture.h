#pragma once

#include "agent_controller.h"
#include "platform/background_supervisor.h"
#include "settings/settings_files.h"

#include "support/environment.h"
#include "support/fake_autostart.h"
#include "support/fake_secret_store.h"
#include "support/test_server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace quillbox::test {

// A real AgentController in in-process mode over the scripted server, with the user's folders in
// a temporary folder: what the screens are tested against.
class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    SettingsFiles settings() const { return SettingsFiles(SettingsFiles::defaultDir()); }
    // Stores a pairing as an earlier run of the program would have.
    void storePairing(const QStringList& roots, bool paused = false);
    // The controller over the stored state (not initialised yet).
    AgentController& make();
    QString programFolder() const { return base + QStringLiteral("/app"); }
    // make() and init().
    AgentController& ready();
    // A controller in background mode whose background program runs and last wrote this snapshot
    // (polled once; later polls happen only by hand).
    AgentController& background(const ServiceSnapshot& snapshot);
    // Answers the pairing call with a new device.
    void scriptPairing();

    QTemporaryDir temp;
    QString base, home, docs;
    ScopedEnvironment env;
    TestServer server;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::unique_ptr<AgentController> controller;
    // The registration of the controller that make() made last.
    std::shared_ptr<RecordingAutostart> autostart;
};

} // namespace quillbox::test
