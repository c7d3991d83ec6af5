#include "ui/downloads_model.h"

#include "support/event_loop.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// Has the properties, slots and signals of the web view's download request that the model uses.
class FakeDownload : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString suggestedFileName MEMBER suggested CONSTANT)
    Q_PROPERTY(QString downloadDirectory MEMBER directory)
    Q_PROPERTY(QString downloadFileName MEMBER fileName)
    Q_PROPERTY(qint64 receivedBytes MEMBER received NOTIFY receivedBytesChanged)
    Q_PROPERTY(qint64 totalBytes MEMBER total NOTIFY totalBytesChanged)
    Q_PROPERTY(int state MEMBER state)
    Q_PROPERTY(bool isFinished MEMBER finished NOTIFY isFinishedChanged)
    Q_PROPERTY(QString interruptReasonString MEMBER reason NOTIFY interruptReasonChanged)

public:
    explicit FakeDownload(QString name) : suggested(std::move(name)) {}

    // The new count is stored before the signal goes out, because a directly connected slot runs
    // inside the emit and reads the property there.
    void progress(qint64 bytes) {
        received = bytes;
        emit receivedBytesChanged();
    }
    // State and reason are in place before the one signal, so a listener that reads them on
    // isFinishedChanged sees the final values. No interruptReasonChanged is sent.
    void finish(int endState, const QString& why = QString()) {
        state = endState;
        reason = why;
        finished = true;
        emit isFinishedChanged();
    }

    QString suggested, directory, fileName, reason;
    qint64 received = 0;
    // -1 means the size is not known; the list then gives a progress of -1 instead of a fraction.
    qint64 total = -1;
    int state = 0;
    bool finished = false;
    int accepts = 0;
    int cancels = 0;

public slots:
    void accept() { ++accepts; }
    // Ends the request within the call itself, with end state 3, so the test can read "cancelled"
    // straight after without running the event loop.
    void cancel() {
        ++cancels;
        finish(3);
    }

signals:
    void receivedBytesChanged();
    void totalBytesChanged();
    void isFinishedChanged();
    void interruptReasonChanged();
};

TEST(DownloadsModel, AFreeNameKeepsTheExtensionAndNeverLeavesTheFolder) {
    QTemporaryDir temp;
    const QDir folder(temp.path());
    // Both report.pdf and its first numbered copy exist, so the search has to count past 1.
    for (const char* existing : {"report.pdf", "report (1).pdf", "archive.tar.gz", "notes"}) {
        QFile file(folder.filePath(QString::fromUtf8(existing)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The number goes before the whole of ".tar.gz", not just before ".gz". Folder parts are cut
    // at either kind of slash, and a name with nothing usable left, empty or "..", becomes
    // "download".
    const std::pair<const char*, const char*> rows[] = {
        {"photo.jpg", "photo.jpg"},
        {"report.pdf", "report (2).pdf"},
        {"archive.tar.gz", "archive (1).tar.gz"},
        {"notes", "notes (1)"},
        {"../../etc/passwd", "passwd"},
        {"..\\evil.exe", "evil.exe"},
        {"", "download"},
        {"..", "download"},
        {".hidden", ".hidden"},
    };
    for (const auto& [suggested, expected] : rows) {
        EXPECT_EQ(DownloadsModel::freeName(folder, QString::fromUtf8(suggested)), QString::fromUtf8(expected))
            << suggested;
    }
    // No photo.jpg is on the disk here, so only the list of taken names can lead to "photo
    // (1).jpg".
    EXPECT_EQ(DownloadsModel::freeName(folder, QStringLiteral("photo.jpg"), {QStringLiteral("photo.jpg")}),
              QStringLiteral("photo (1).jpg"))
        << "a name another running download took";
}

TEST(DownloadsModel, TheProgressTextGivesTheSizeSoFarAndTheWholeWhenKnown) {
    // Decimal units, as the dashboard counts.
    EXPECT_EQ(DownloadsModel::progressText(1536, -1), QStringLiteral("1.5 KB"));
    EXPECT_EQ(DownloadsModel::progressText(1'048'576, 4'194'304), QStringLiteral("1.0 MB of 4.2 MB"));
}

TEST(DownloadsModel, ADownloadIsSavedUnderAFreeNameAndFollowedToItsEnd) {
    QTemporaryDir temp;
    QFile existing(temp.filePath(QStringLiteral("report.pdf")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    DownloadsModel model(temp.path());
    QStringList shown;
    model.setShowInFolder([&shown](const QString& path) { shown.append(path); });

    FakeDownload first(QStringLiteral("report.pdf"));
    first.total = 2000;
    model.take(&first);
    EXPECT_EQ(first.accepts, 1);
    EXPECT_EQ(first.directory, temp.path());
    EXPECT_EQ(first.fileName, QStringLiteral("report (1).pdf"));
    FakeDownload second(QStringLiteral("report.pdf"));
    model.take(&second);
    EXPECT_EQ(second.fileName, QStringLiteral("report (2).pdf")) << "not the name the first one writes to";

    ASSERT_EQ(model.items().size(), 2);
    first.progress(1000);
    QVariantMap item = model.items()[0].toMap();
    EXPECT_EQ(item.value("state").toString(), QStringLiteral("running"));
    EXPECT_DOUBLE_EQ(item.value("progress").toDouble(), 0.5);
    EXPECT_EQ(item.value("text").toString(), QStringLiteral("1.0 KB of 2.0 KB"));
    EXPECT_EQ(model.items()[1].toMap().value("progress").toDouble(), -1) << "size unknown";

    first.progress(2000);
    first.finish(2);
    item = model.items()[0].toMap();
    EXPECT_EQ(item.value("state").toString(), QStringLiteral("done"));
    EXPECT_EQ(item.value("text").toString(), QStringLiteral("2.0 KB · in ") + QDir(temp.path()).dirName());
    model.showInFolder(item.value("id").toInt());
    EXPECT_EQ(shown, QStringList{temp.filePath(QStringLiteral("report (1).pdf"))});

    const int secondId = model.items()[1].toMap().value("id").toInt();
    model.dismiss(secondId);
    EXPECT_EQ(model.items().size(), 2) << "a running download stays in the list";
    model.cancel(secondId);
    EXPECT_EQ(second.cancels, 1);
    EXPECT_EQ(model.items()[1].toMap().value("state").toString(), QStringLiteral("cancelled"));
    model.dismiss(secondId);
    EXPECT_EQ(model.items().size(), 1);
}

TEST(DownloadsModel, AnInterruptedDownloadSaysWhyAndOneWhoseViewWentAwayFails) {
    QTemporaryDir temp;
    DownloadsModel model(temp.path());
    FakeDownload broken(QStringLiteral("a.bin"));
    model.take(&broken);
    broken.finish(4, QStringLiteral("Network error"));
    EXPECT_EQ(model.items()[0].toMap().value("text").toString(), QStringLiteral("Failed: Network error"));

    auto gone = std::make_unique<FakeDownload>(QStringLiteral("b.bin"));
    model.take(gone.get());
    // The request is destroyed without ever reporting an end. Its entry has to stay and turn to
    // "failed", which may take a turn of the event loop.
    gone.reset();
    ASSERT_TRUE(
        spinUntil([&] { return model.items()[1].toMap().value("state") == QStringLiteral("failed"); }));
}

} // namespace

#include "downloads_model_test.moc"
