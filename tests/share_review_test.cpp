#include "share_review.h"

#include "support/files.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

std::string refusal(const QString& folder, const ShareContext& context) {
    return reviewShare(folder, context).refusal.toStdString();
}

TEST(ShareReview, RefusesSystemFoldersOtherHomesOwnFoldersAndNestedShares) {
    ShareContext context;
    context.rules = &posixPathRules();
    context.home = q("/home/me");
    context.otherHomes = {q("/home/alice"), q("/var/home/bob")};
    context.shared = {q("/home/me/Music"), q("/srv/share")};
    context.places = std::make_shared<const PrivatePlaces>(QStringList{q("/home/me/.config/com.quillbox")},
                                                           q("/home/me"), posixPathRules());
    const std::string system = "System folders cannot be shared: ";
    const struct Case {
        const char* folder;
        std::string refused; // empty: may be shared
    } cases[] = {
        {"/", "The whole file system cannot be shared: /"},
        {"/etc", system + "/etc"},
        {"/etc/ssh", system + "/etc/ssh"},
        {"/usr/share/doc", system + "/usr/share/doc"},
        {"/var", system + "/var"},
        {"/var/lib/app", system + "/var/lib/app"},
        {"/boot", system + "/boot"},
        {"/root", system + "/root"},
        {"/root/notes", system + "/root/notes"},
        {"/home", system + "/home"},
        {"/tmp", system + "/tmp"},
        {"/media", system + "/media"},
        {"/mnt", system + "/mnt"},
        {"/run/media", system + "/run/media"},
        {"/var/home", system + "/var/home"},
        {"/srv", system + "/srv"},
        {"/opt", system + "/opt"},
        // below the places where users' own folders may lie
        {"/var/home/me/Documents", ""},
        {"/srv/data", ""},
        {"/opt/projects", ""},
        {"/run/media/me/USB", ""},
        {"/media/usb", ""},
        {"/mnt/backup", ""},
        {"/tmp/scratch", ""},
        // other users
        {"/home/alice", "Another user's home folder cannot be shared: /home/alice"},
        {"/home/alice/Pictures", "Another user's home folder cannot be shared: /home/alice/Pictures"},
        {"/var/home/bob/x", "Another user's home folder cannot be shared: /var/home/bob/x"},
        {"/home/alicia", ""},
        // the agent's own folders
        {"/home/me/.config/com.quillbox",
         "Pellomar keeps its own files in this folder and never shares them: /home/me/.config/com.quillbox"},
        {"/home/me/.config/com.quillbox/quillbox_agent",
         "Pellomar keeps its own files in this folder and never shares them: "
         "/home/me/.config/com.quillbox/quillbox_agent"},
        // nested shares, both ways
        {"/home/me/Music/Live", "Already shared as part of /home/me/Music"},
        {"/srv/share/a/b", "Already shared as part of /srv/share"},
        {"/home/me", "A folder inside it is already shared: /home/me/Music"},
        {"/home/me/Musicals", ""},
        {"/home/me/Documents", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(q(c.folder), context), c.refused) << c.folder;
    }
    context.superUser = true; // root's own home is root's to share
    EXPECT_EQ(refusal(q("/root"), context), "");
    EXPECT_EQ(refusal(q("/etc"), context), system + "/etc");
}

TEST(ShareReview, WindowsRefusesSystemFoldersAndOtherProfiles) {
    ShareContext context;
    context.rules = &windowsPathRules();
    context.home = q("C:\\Users\\me");
    context.otherHomes = {q("C:\\Users\\bob")};
    context.shared = {q("D:\\Photos")};
    EXPECT_EQ(refusal(q("C:\\Windows"), context), "Windows system folders cannot be shared: C:\\Windows");
    EXPECT_EQ(refusal(q("C:\\Program Files\\App"), context),
              "Windows system folders cannot be shared: C:\\Program Files\\App");
    EXPECT_EQ(refusal(q("C:\\Users\\Bob\\Desktop"), context),
              "Another user's home folder cannot be shared: C:\\Users\\Bob\\Desktop");
    EXPECT_EQ(refusal(q("d:\\photos\\2024"), context), "Already shared as part of D:\\Photos");
    EXPECT_EQ(refusal(q("E:\\"), context), "");
    EXPECT_EQ(refusal(q("C:\\Users\\me\\Documents"), context), "");
}

TEST(ShareReview, TheWholeHomeAndACredentialFolderAreAskedFirst) {
    QTemporaryDir tmp;
    const QString home = QFileInfo(tmp.path()).canonicalFilePath() + q("/me");
    test::writeFile(home + q("/.ssh/id_ed25519"));
    test::writeFile(home + q("/.mozilla/firefox/profiles.ini"));
    test::writeFile(home + q("/.config/com.quillbox/quillbox_agent/shared_preferences.json"));
    test::writeFile(home + q("/Documents/a.txt"));
    ShareContext context;
    context.home = home;
    context.places =
        std::make_shared<const PrivatePlaces>(QStringList{home + q("/.config/com.quillbox")}, home);

    const ShareReview whole = reviewShare(home, context);
    EXPECT_EQ(whole.refusal, QString());
    EXPECT_EQ(whole.warning, QString());
    EXPECT_EQ(whole.question,
              q("Share your whole home folder ") + home +
                  q("? Pellomar leaves out what holds passwords and keys, and its own files:"));
    // What exists, in the list's order: the own folders first.
    EXPECT_EQ(whole.skipped,
              (QStringList{q(".config/com.quillbox (Pellomar's own files)"), q(".ssh (SSH keys)"),
                           q(".mozilla (Firefox profiles (saved passwords and cookies))")}));

    for (const QString& folder : {home + q("/.ssh"), home + q("/.ssh/keys")}) {
        const ShareReview secret = reviewShare(folder, context);
        EXPECT_EQ(secret.refusal, QString());
        EXPECT_EQ(secret.question, folder + q(" holds SSH keys. Share it anyway?"));
        EXPECT_EQ(secret.warning, folder + q(" holds SSH keys."));
    }
    const ShareReview plain = reviewShare(home + q("/Documents"), context);
    EXPECT_TRUE(plain.refusal.isEmpty() && plain.question.isEmpty());
}

} // namespace
