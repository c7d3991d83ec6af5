#include "files/private_places.h"

#include "activity/activity_log.h"
#include "engine/agent_folders.h"
#include "files/rooted.h"
#include "files/sandbox.h"
#include "index/indexer.h"
#include "preview/thumbnail_cache.h"
#include "settings/linux/user_protection.h"
#include "settings/named_mutex.h"
#include "settings/settings_files.h"
#include "support/environment.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/index_requests.h"
#include "support/printers.h"
#include "support/test_server.h"
#include "support/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace quillbox;
using quillbox::test::await;
using quillbox::test::q;
using quillbox::test::Reply;
using quillbox::test::ScopedEnvironment;
using quillbox::test::TestServer;
using quillbox::test::writeFile;

namespace {

std::string outcome(const Sandbox& sandbox, const QString& path) {
    try {
        return "accepted: " + sandbox.resolve(path).path().toStdString();
    } catch (const SandboxViolation& e) {
        return e.message().toStdString();
    }
}

// A home folder laid out as the desktop's defaults have it (the XDG folders inside it, the runtime
// folder apart), with the agent's own files where the programs put them and the usual credentials.
class PrivateHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        base = QFileInfo(tmp.path()).canonicalFilePath();
        home = base + q("/home");
        env.set("HOME", home);
        env.set("XDG_CONFIG_HOME", home + q("/.config"));
        env.set("XDG_DATA_HOME", home + q("/.local/share"));
        env.set("XDG_CACHE_HOME", home + q("/.cache"));
        env.set("XDG_STATE_HOME", home + q("/.local/state"));
        env.set("XDG_RUNTIME_DIR", base + q("/run"));

        // The agent's own files, at the paths the programs themselves name.
        writeFile(SettingsFiles(SettingsFiles::defaultDir()).keyFile(), "token");
        writeFile(ProtectionScope::current().userKeyFile, "key");
        writeFile(thumbnailCacheDir() + q("/preview.jpg"), "jpg");
        writeFile(ActivityLog(ActivityLog::defaultDir()).file(), "{}");
        writeFile(NamedMutex::folder() + q("/settings.lock"));
        // Credentials, and ordinary files beside them.
        for (const char* secret :
             {".ssh/id_ed25519", ".gnupg/pubring.kbx", ".password-store/mail.gpg",
              ".local/share/keyrings/login.keyring", ".pki/nssdb/cert9.db", ".netrc", ".aws/credentials",
              ".azure/msal_token_cache.json", ".kube/config", ".docker/config.json",
              ".config/gcloud/credentials.db", ".config/gh/hosts.yml", ".mozilla/firefox/p/logins.json",
              ".config/google-chrome/Default/Login Data", ".config/chromium/Default/Cookies",
              ".thunderbird/p/key4.db"}) {
            writeFile(home + QLatin1Char('/') + q(secret), "secret");
        }
        for (const char* plain :
             {"Documents/report.txt", ".docker/buildx/instances", ".config/other/settings.ini",
              ".local/share/recently-used.xbel", ".cache/other/x"}) {
            writeFile(home + QLatin1Char('/') + q(plain), "plain");
        }
        places = agentPrivatePlaces();
    }

    // Every entry path that a walk of the root sends, relative to the home.
    QStringList indexed(const QString& root) {
        TestServer server;
        server.script("POST", "/api/agent/index", {Reply::json({{"ok", true}})});
        Indexer indexer(std::make_shared<AgentApi>(server.url(), q("token")),
                        std::make_shared<const Sandbox>(QStringList{root}, nativePathRules(), places));
        await(indexer.indexPath(root));
        return quillbox::test::indexedPaths(server, home);
    }

    QTemporaryDir tmp;
    ScopedEnvironment env;
    QString base;
    QString home;
    std::shared_ptr<const PrivatePlaces> places;
};

const char* const ownFiles[] = {
    ".config/com.quillbox/quillbox_agent/device_key.dat", ".local/share/com.quillbox/user.key",
    ".cache/Pellomar/thumbnails/preview.jpg", ".local/state/quillbox/activity.jsonl"};

const char* const secretFiles[] = {".ssh/id_ed25519",
                                   ".gnupg/pubring.kbx",
                                   ".password-store/mail.gpg",
                                   ".local/share/keyrings/login.keyring",
                                   ".pki/nssdb/cert9.db",
                                   ".netrc",
                                   ".aws/credentials",
                                   ".azure/msal_token_cache.json",
                                   ".kube/config",
                                   ".docker/config.json",
                                   ".config/gcloud/credentials.db",
                                   ".config/gh/hosts.yml",
                                   ".mozilla/firefox/p/logins.json",
                                   ".config/google-chrome/Default/Login Data",
                                   ".config/chromium/Default/Cookies",
                                   ".thunderbird/p/key4.db"};

TEST_F(PrivateHome, ASharedHomeRefusesEveryOwnFolderAndCredentialButNothingElse) {
    const Sandbox sandbox({home}, nativePathRules(), places);
    QStringList refused;
    for (const char* name : ownFiles) {
        refused.append(q(name));
        refused.append(QFileInfo(q(name)).path()); // the folder itself too
    }
    for (const char* name : secretFiles) {
        refused.append(q(name));
    }
    refused.append(q(".ssh/not-there-yet")); // what a command would make there
    for (const QString& name : refused) {
        const QString path = home + QLatin1Char('/') + name;
        EXPECT_EQ(outcome(sandbox, path), "Protected path: " + path.toStdString());
    }
    for (const char* name :
         {"Documents/report.txt", ".docker/buildx/instances", ".config/other/settings.ini",
          ".local/share/recently-used.xbel", ".cache/other/x", ".config", ".local/share"}) {
        const QString path = home + QLatin1Char('/') + q(name);
        EXPECT_EQ(outcome(sandbox, path), "accepted: " + path.toStdString());
    }
}

TEST_F(PrivateHome, TheRuntimeFolderAndOneInsideAnOwnFolderAreNeverShared) {
    // A root that is, or lies inside, one of the agent's own folders gives nothing at all.
    const QString lockFolder = NamedMutex::folder();
    const QString settings = home + q("/.config/com.quillbox");
    const Sandbox sandbox({lockFolder, settings + q("/quillbox_agent")}, nativePathRules(), places);
    EXPECT_EQ(outcome(sandbox, lockFolder + q("/settings.lock")),
              "Protected path: " + (lockFolder + q("/settings.lock")).toStdString());
    EXPECT_EQ(outcome(sandbox, settings + q("/quillbox_agent")),
              "Protected path: " + (settings + q("/quillbox_agent")).toStdString());
}

TEST_F(PrivateHome, ACredentialFolderSharedItselfIsShared) {
    const Sandbox sandbox({home + q("/.ssh")}, nativePathRules(), places);
    const QString key = home + q("/.ssh/id_ed25519");
    EXPECT_EQ(outcome(sandbox, key), "accepted: " + key.toStdString());
    EXPECT_EQ(indexed(home + q("/.ssh")), (QStringList{q(".ssh"), q(".ssh/id_ed25519")}));
}

TEST_F(PrivateHome, TheIndexOfASharedHomeHoldsNoPrivateName) {
    EXPECT_EQ(indexed(home),
              (QStringList{q("."), q(".cache"), q(".cache/other"), q(".cache/other/x"), q(".config"),
                           q(".config/other"), q(".config/other/settings.ini"), q(".docker"),
                           q(".docker/buildx"), q(".docker/buildx/instances"), q(".local"), q(".local/share"),
                           q(".local/share/recently-used.xbel"), q(".local/state"), q("Documents"),
                           q("Documents/report.txt")}));
}

TEST_F(PrivateHome, ASecondPathToAPrivateFolderIsRefusedToo) {
    // Another spelling, and a link inside the root that leads to the data folder.
    ASSERT_TRUE(QFile::link(q(".local/share/com.quillbox"), home + q("/Keys")));
    const Sandbox sandbox({home}, nativePathRules(), places);
    for (const QString& path : {home + q("/Documents/../.ssh/./id_ed25519"), home + q("//.netrc"),
                                home + q("/Keys/user.key"), home + q("/Keys")}) {
        EXPECT_EQ(outcome(sandbox, path), "Protected path: " + path.toStdString());
    }
}

TEST_F(PrivateHome, ABindMountOfAPrivateFolderIsRefusedAndNotIndexed) {
    const QString mirror = home + q("/Mirror");
    ASSERT_TRUE(QDir().mkpath(mirror));
    const QString data = home + q("/.local/share/com.quillbox");
    if (::geteuid() != 0 || ::mount(QFile::encodeName(data).constData(),
                                    QFile::encodeName(mirror).constData(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "bind mounts need root (and a system that allows them)";
    }
    struct Unmount {
        QString path;
        ~Unmount() { ::umount(QFile::encodeName(path).constData()); }
    } unmount{mirror};
    const Sandbox sandbox({home}, nativePathRules(), places);
    EXPECT_EQ(outcome(sandbox, mirror + q("/user.key")),
              "Protected path: " + (mirror + q("/user.key")).toStdString());
    EXPECT_FALSE(indexed(home).contains(q("Mirror")));
    setCurrentPrivatePlaces(places);
    EXPECT_TRUE(skipPath(mirror)); // the watcher's test of a new folder
    setCurrentPrivatePlaces(nullptr);
}

TEST_F(PrivateHome, AWalkThatReachesAPrivateFolderAfterTheCheckIsRefused) {
    // The path is checked while Swap is an ordinary folder; then Swap becomes a link to the data
    // folder (it stays inside the root, so the walk would follow it).
    const Sandbox sandbox({home}, nativePathRules(), places);
    ASSERT_TRUE(QDir().mkpath(home + q("/Swap")));
    const SandboxedPath path = sandbox.resolve(home + q("/Swap/user.key"));
    ASSERT_TRUE(QDir().rmdir(home + q("/Swap")));
    ASSERT_TRUE(QFile::link(q(".local/share/com.quillbox"), home + q("/Swap")));
    try {
        rooted::openFile(path);
        FAIL() << "the key was opened";
    } catch (const SandboxViolation& e) {
        EXPECT_EQ(e.message(), q("Protected path: ") + home + q("/Swap/user.key"));
    }
}

TEST_F(PrivateHome, TheWatcherSkipsPrivateFoldersOfTheCurrentRun) {
    EXPECT_FALSE(skipPath(home + q("/.ssh"))); // nothing set: nothing known
    setCurrentPrivatePlaces(places);
    EXPECT_TRUE(skipPath(home + q("/.ssh")));
    EXPECT_TRUE(skipPath(home + q("/.config/com.quillbox")));
    EXPECT_TRUE(skipPath(home + q("/.config/gh")));
    EXPECT_FALSE(skipPath(home + q("/.config")));
    EXPECT_FALSE(skipPath(home + q("/Documents")));
    setCurrentPrivatePlaces(nullptr);
}

TEST(SecretPlaces, EveryPlaceIsRelativeAndSaysWhatItHolds) {
    for (const PathRules* rules : {&posixPathRules(), &windowsPathRules()}) {
        for (const SecretPlace& place : secretPlaces(rules->style())) {
            EXPECT_FALSE(rules->isFullPath(place.path)) << place.path.toStdString();
            EXPECT_EQ(rules->normalize(place.path), place.path);
            EXPECT_FALSE(place.holds.isEmpty()) << place.path.toStdString();
        }
    }
}

} // namespace
