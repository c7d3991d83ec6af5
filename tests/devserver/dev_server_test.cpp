#include "devserver/dev_server.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace pellomar::devserver;

namespace {

TEST(DevServer, KnowsLoopbackAddresses) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "0:0:0:0:0:0:0:1"}) {
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    }
    for (const char* host : {"0.0.0.0", "192.168.1.5", "::", "example.com", "128.0.0.1", ""}) {
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    }
}

TEST(DevServer, RemovesItsTemporaryStagingFolderAndStopsOnce) {
    ServerOptions options;
    options.port = 0;
    DevServer server(options);
    server.start();
    const std::filesystem::path staging = server.stagingDir();
    EXPECT_TRUE(std::filesystem::is_directory(staging));
    EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(server.loopbackOnly());
    server.stop();
    server.stop();
    EXPECT_FALSE(std::filesystem::exists(staging));
}

TEST(DevServer, ReportsWhatKeepsItFromStarting) {
    ServerOptions options;
    options.port = 0;
    DevServer first(options);
    first.start();

    options.port = first.port();
    DevServer second(options);
    EXPECT_THROW(second.start(), std::runtime_error) << "the port is taken";

    QTemporaryDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "a-file";
    std::ofstream(file) << "x";
    ServerOptions blocked;
    blocked.port = 0;
    blocked.stagingDir = file / "staging";
    DevServer third(blocked);
    EXPECT_THROW(third.start(), std::runtime_error) << "the staging folder cannot be made";
}

} // namespace
