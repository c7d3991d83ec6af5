// A move between two file systems with the background program killed (SIGKILL) in the middle of
// it, at several points: no file ever stands incomplete under its own name, the next start removes
// what was left half made and says so in the activity log, and the move the server offers again
// then completes.
#include "e2e_fixture.h"

#include <QDirIterator>
#include <sys/mount.h>
#include <unistd.h>

using namespace quillbox::e2e;

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

constexpr int fileCount = 4;
constexpr qint64 fileBytes = 48 * 1024 * 1024;

class InterruptedCopies : public EndToEndTest {
protected:
    pellomar::devserver::ServerOptions options() const override {
        auto options = EndToEndTest::options();
        options.lease = std::chrono::seconds(6); // a killed program's command comes back soon
        return options;
    }

    // A file system of its own beside the test folder: a tmpfs mounted on a folder of the test's
    // (system folders such as /dev/shm cannot be shared).
    void SetUp() override {
        EndToEndTest::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a second file system needs root";
        }
        memory_ =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillbox-e2e-memory-XXXXXX"));
        if (!memory_->isValid() ||
            ::mount("tmpfs", memory_->path().toUtf8().constData(), "tmpfs", 0, "size=512m,mode=0700") != 0) {
            GTEST_SKIP() << "no tmpfs could be mounted here";
        }
        mounted_ = true;
        memory = QFileInfo(memory_->path()).canonicalFilePath();
        struct stat a {
        }, b{};
        ::stat(memory.toUtf8().constData(), &a);
        ::stat(base.toUtf8().constData(), &b);
        if (a.st_dev == b.st_dev) {
            GTEST_SKIP() << "the tmpfs and the test folder are on the same file system here";
        }
    }

    static QByteArray contentOf(int i) { return QByteArray(fileBytes, static_cast<char>('a' + i)); }

    void makeSource(const QString& folder) const {
        for (int i = 0; i < fileCount; ++i) {
            writeAll(folder + QStringLiteral("/part %1.bin").arg(i), contentOf(i));
        }
    }

    // The names in a folder (none when it is missing).
    static QStringList namesIn(const QString& folder) {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    static bool isPart(const QString& name) { return name.startsWith(QLatin1String(".quillbox-part-")); }
    static int partsIn(const QString& folder) {
        int parts = 0;
        for (const QString& name : namesIn(folder)) {
            parts += isPart(name) ? 1 : 0;
        }
        return parts;
    }
    static int finalFilesIn(const QString& folder) {
        return static_cast<int>(namesIn(folder).size()) - partsIn(folder);
    }

    // Every file under its own name is whole.
    static void expectWholeFiles(const QString& folder) {
        for (const QString& name : namesIn(folder)) {
            if (isPart(name)) {
                continue;
            }
            const int i = name.mid(5, 1).toInt();
            const QByteArray bytes = readAll(folder + QLatin1Char('/') + name);
            EXPECT_EQ(bytes.size(), fileBytes) << name.toStdString();
            EXPECT_TRUE(bytes == contentOf(i)) << name.toStdString() << " is not whole";
        }
    }

    void killService() const {
        for (const qint64 pid : servicePids()) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        ASSERT_TRUE(eventually([&] { return servicePids().isEmpty(); }));
    }

    QByteArray activityLog() const {
        return readAll(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/quillbox/activity.jsonl"));
    }

    QString memory;

    void TearDown() override {
        EndToEndTest::TearDown();
        if (mounted_) {
            ::umount2(memory_->path().toUtf8().constData(), MNT_DETACH);
        }
    }

private:
    std::unique_ptr<QTemporaryDir> memory_;
    bool mounted_ = false;
};

TEST_F(InterruptedCopies, AKilledMoveLeavesNoHalfFileAndIsCleanedUpAndRunAgain) {
    pairAndShare();
    ASSERT_EQ(cli({QStringLiteral("share"), memory}).code, 0);
    ASSERT_TRUE(eventually([&] { return serviceStatus().value("state", "") == "online"; }));
    const QString source = memory + QStringLiteral("/tree");
    const QString target = shared + QStringLiteral("/tree");

    struct Point {
        const char* name;
        std::function<bool()> reached;
    };
    const std::vector<Point> points = {
        {"as soon as anything is in the target", [&] { return !namesIn(target).isEmpty(); }},
        {"while the first file is written", [&] { return finalFilesIn(target) == 0 && partsIn(target) > 0; }},
        {"with some files in place", [&] { return finalFilesIn(target) > 0 && partsIn(target) > 0; }},
        {"while the source is deleted",
         [&] { return finalFilesIn(target) == fileCount && finalFilesIn(source) < fileCount; }},
    };
    int killedAtPoints = 0;
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        QDir(target).removeRecursively();
        QDir(source).removeRecursively();
        makeSource(source);
        const QByteArray logBefore = activityLog();
        const Json queued = queue(device, "move", {{"from", utf8(source)}, {"to", utf8(target)}});
        const std::string id = queued.at("id");

        // Watched closely: the program is killed the moment the point is reached.
        bool reached = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (point.reached()) {
                reached = true;
                break;
            }
            if (finalFilesIn(target) == fileCount && !QFileInfo::exists(source)) {
                break; // finished between two looks
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        killService();
        if (!reached) {
            // Too fast for this look on this machine: nothing to learn at this point.
            adminCall("GET", "/api/admin/commands/" + id + "?wait=60");
            continue;
        }
        ++killedAtPoints;
        expectWholeFiles(target);
        expectWholeFiles(source);

        ASSERT_TRUE(QProcess::startDetached(binFolder() + QStringLiteral("/quillbox_service"), {}));
        // The next start removes what was left half made and tells of it.
        ASSERT_TRUE(eventually([&] {
            return activityLog().size() > logBefore.size() &&
                   activityLog().mid(logBefore.size()).contains("interrupted");
        })) << activityLog().mid(logBefore.size()).toStdString();
        EXPECT_EQ(partsIn(target), 0);
        // The server offers the move again once its lease ran out; where the copy was cut short it
        // now completes, and where the deletion was, everything is at the target already.
        const Json outcome = adminCall("GET", "/api/admin/commands/" + id + "?wait=60");
        EXPECT_TRUE(outcome.at("state") == "succeeded" || outcome.at("state") == "failed") << outcome.dump();
        EXPECT_EQ(finalFilesIn(target), fileCount);
        EXPECT_EQ(partsIn(target), 0);
        expectWholeFiles(target);
        if (outcome.at("state") == "succeeded") {
            EXPECT_FALSE(QFileInfo::exists(source));
        }
    }
    std::printf("killed at %d of %zu points\n", killedAtPoints, points.size());
    EXPECT_GE(killedAtPoints, 2) << "the move was too fast to be caught at its points";
}

} // namespace
