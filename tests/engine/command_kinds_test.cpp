#include "engine/command_kinds.h"

#include <gtest/gtest.h>

using namespace quillbox;

TEST(CommandKinds, TypesAreComparedExactlyAndOnlyTransfersAndPreviewsRunSideBySide) {
    struct Case {
        const char* type;
        bool known;
        bool sideBySide;
    };
    const Case cases[] = {
        {"list", true, false},         {"thumbnails", true, true},       {"prune", true, false},
        {"mkdir", true, false},        {"rename", true, false},          {"move", true, false},
        {"copy", true, false},         {"delete", true, false},          {"restore", true, false},
        {"diagnostics", true, false},  {"transfer_send", true, true},    {"transfer_receive", true, true},
        {"List", false, false},        {"transfer_other", false, false}, {"", false, false},
        {"thumbnails ", false, false},
    };
    for (const Case& c : cases) {
        const QString type = QString::fromLatin1(c.type);
        EXPECT_EQ(findCommandKind(type) != nullptr, c.known) << c.type;
        EXPECT_EQ(runsSideBySide(type), c.sideBySide) << c.type;
    }
    EXPECT_EQ(findCommandKind(QStringLiteral("transfer_send"))->lane, CommandLane::transfers);
    EXPECT_EQ(findCommandKind(QStringLiteral("thumbnails"))->lane, CommandLane::previews);
}
