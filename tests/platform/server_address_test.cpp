/*
 * Checks which server address is used: the built-in one, or the one in the environment variable
 * when that is set and not empty. serverFor() must agree with defaultServerUrl() in each case, so
 * both are checked against the same expected value.
 */
#include "platform/server_address.h"

#include "core/build_config.h"

#include "support/environment.h"

#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

TEST(ServerAddress, BuiltInUnlessTheEnvironmentNamesAnother) {
    const QString builtIn = QString::fromUtf8(build::defaultServerUrl);
    EXPECT_TRUE(builtIn.startsWith(QStringLiteral("https://")));
    EXPECT_FALSE(builtIn.endsWith(QLatin1Char('/')));

    struct Case {
        const char* variable; // nullptr: unset
        QString expected;
    };
    const Case cases[] = {
        {nullptr, builtIn},
        {"", builtIn},
        {"http://127.0.0.1:8787", QStringLiteral("http://127.0.0.1:8787")},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so that no case depends on the value set by the one before.
        ScopedEnvironment env;
        if (c.variable) {
            env.set("PELLOMAR_SERVER_URL", QString::fromUtf8(c.variable));
        } else {
            env.unset("PELLOMAR_SERVER_URL");
        }
        EXPECT_EQ(defaultServerUrl(), c.expected) << (c.variable ? c.variable : "(unset)");
        for (const QString& configured : {QString(), QStringLiteral("https://other.example"), c.expected}) {
            EXPECT_EQ(serverFor(configured), c.expected) << configured.toStdString();
        }
    }
}

} // namespace
