/*
 * Checks how the folders of a lost pairing are kept in the settings: they must outlast
 * clearPairing(), which removes the pairing itself, and go only when forgotten.
 */
#include "platform/lost_pairing.h"

#include "support/environment.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

TEST(LostPairing, KeepsTheFoldersUntilForgottenAndSurvivesClearingThePairing) {
    QTemporaryDir temp;
    const SettingsFiles settings(temp.path());
    EXPECT_TRUE(LostPairing::roots(settings).isEmpty());
    settings.saveConfig(
        {QStringLiteral("https://p.example"), QStringLiteral("d"), {}, {}, {QStringLiteral("/a")}});
    // The repeated "/a" is stored once and the order of first appearance is kept.
    LostPairing::remember(settings, {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/a")});
    settings.clearPairing();
    EXPECT_EQ(LostPairing::roots(settings), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    LostPairing::remember(settings, {});
    EXPECT_EQ(LostPairing::roots(settings).size(), 2) << "an empty list records nothing";
    LostPairing::forget(settings);
    EXPECT_TRUE(LostPairing::roots(settings).isEmpty());
    EXPECT_FALSE(settings.read().contains(LostPairing::rootsKey));

    // One entry that is not a text spoils the whole list, so even the valid "/a" is not offered.
    settings.update({{LostPairing::rootsKey, Json::array({"/a", 3})}});
    EXPECT_TRUE(LostPairing::roots(settings).isEmpty()) << "a value of the wrong form offers nothing";
}

} // namespace
