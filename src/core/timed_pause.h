#pragma once

#include "core/agent_model.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace quillbox {

// A pause with an end: the agent resumes by itself once the wall clock reaches it. The end is a
// moment (kept in UTC), so a suspend or a restart in between does not move it.

// The longest pause with an end; longer ones are until the user resumes.
constexpr qint64 longestTimedPauseSeconds = 24 * 60 * 60;

// The end of a pause for a duration written as "1h", "30m" or "1h30m", after `now`; absent when the
// text is not such a duration, is zero or is longer than a day.
std::optional<QDateTime> pauseEndAfter(const QString& duration, const QDateTime& now);

// The next local time of day "HH:MM" after `now` (today when still ahead, else tomorrow); absent when
// the text is not a time of day.
std::optional<QDateTime> pauseEndAt(const QString& timeOfDay, const QDateTime& now);

// The next local 08:00 after `now`: "Pause until tomorrow".
QDateTime nextMorning(const QDateTime& now);

// True when the configuration is paused with an end that `now` has reached.
bool pauseIsOver(const AgentConfig& config, const QDateTime& now);

// "Paused until 14:30" (local time) for a pause with an end, "Paused" for one without.
QString pausedLabel(const std::optional<QDateTime>& until);

} // namespace quillbox
