#include "core/timed_pause.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// Local times, so the cases hold in whatever zone the tests run.
QDateTime local(int day, int hour, int minute) {
    return QDateTime(QDate(2027, 1, day), QTime(hour, minute));
}

TEST(TimedPause, DurationsAreWrittenInHoursAndMinutesUpToADay) {
    const QDateTime now = local(4, 13, 10);
    struct Case {
        const char* text;
        std::optional<qint64> seconds; // absent: refused
    };
    const Case cases[] = {
        {"1h", 3600},           {"30m", 1800},           {"1h30m", 5400},       {"90m", 5400},
        {" 2H ", 7200},         {"24h", 86400},          {"25h", std::nullopt}, {"0m", std::nullopt},
        {"", std::nullopt},     {"h", std::nullopt},     {"1", std::nullopt},   {"-1h", std::nullopt},
        {"1.5h", std::nullopt}, {"30m1h", std::nullopt}, {"1d", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto end = pauseEndAfter(QString::fromUtf8(c.text), now);
        ASSERT_EQ(end.has_value(), c.seconds.has_value()) << c.text;
        if (end) {
            EXPECT_EQ(now.secsTo(*end), *c.seconds) << c.text;
            EXPECT_EQ(end->timeSpec(), Qt::UTC) << "kept as a moment";
        }
    }
}

TEST(TimedPause, ATimeOfDayIsTheNextTimeTheClockShowsIt) {
    const QDateTime now = local(4, 13, 10);
    struct Case {
        const char* text;
        std::optional<QDateTime> end;
    };
    const Case cases[] = {
        {"14:30", local(4, 14, 30)}, {"08:00", local(5, 8, 0)},   {"8:00", local(5, 8, 0)},
        {"13:10", local(5, 13, 10)}, {"13:11", local(4, 13, 11)}, {"00:00", local(5, 0, 0)},
        {"24:00", std::nullopt},     {"12:60", std::nullopt},     {"noon", std::nullopt},
        {"1430", std::nullopt},      {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto end = pauseEndAt(QString::fromUtf8(c.text), now);
        ASSERT_EQ(end.has_value(), c.end.has_value()) << c.text;
        if (end) {
            EXPECT_EQ(*end, *c.end) << c.text;
        }
    }
    EXPECT_EQ(nextMorning(now), local(5, 8, 0));
    EXPECT_EQ(nextMorning(local(5, 7, 59)), local(5, 8, 0)) << "before eight: this morning";
}

TEST(TimedPause, OverOnceTheClockReachesTheEndAndNeverWithoutOne) {
    AgentConfig config;
    config.paused = true;
    const QDateTime end = local(4, 14, 30).toUTC();
    EXPECT_FALSE(pauseIsOver(config, end.addYears(10))) << "until resumed";
    config.pausedUntil = end;
    EXPECT_FALSE(pauseIsOver(config, end.addSecs(-1)));
    EXPECT_TRUE(pauseIsOver(config, end));
    EXPECT_TRUE(pauseIsOver(config, end.addDays(3))) << "after a long sleep";
    config.paused = false;
    EXPECT_FALSE(pauseIsOver(config, end));

    EXPECT_EQ(pausedLabel(std::nullopt), QStringLiteral("Paused"));
    EXPECT_EQ(pausedLabel(end), QStringLiteral("Paused until 14:30"));
}

} // namespace
