#include "service/service_log.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(ServiceLogText, NamesTheProgramOrGivesTheJournalItsPriority) {
    struct Case {
        QtMsgType type;
        const char* category;
        bool journal;
        const char* shown;
    };
    const Case cases[] = {
        {QtInfoMsg, "quillbox.service", false, "quillbox_service: Engine started"},
        {QtWarningMsg, "default", false, "quillbox_service: Engine started"},
        {QtInfoMsg, "quillbox.engine", false, "quillbox_service: quillbox.engine: Engine started"},
        {QtInfoMsg, "quillbox.service", true, "<6>Engine started"},
        {QtDebugMsg, "quillbox.index", true, "<7>quillbox.index: Engine started"},
        {QtWarningMsg, "qt.network.ssl", true, "<4>qt.network.ssl: Engine started"},
        {QtCriticalMsg, "default", true, "<3>Engine started"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serviceLogText(c.type, c.category, QStringLiteral("Engine started"), c.journal),
                  QString::fromUtf8(c.shown))
            << c.category << ' ' << c.journal;
    }
}

} // namespace
