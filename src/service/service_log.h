#pragma once

#include <QString>
#include <QtGlobal>

namespace quillbox {

// One line of the background program's log (category "quillbox.service", info). Never given a
// secret.
void logLine(const QString& line);

// From now on every message of the program (its logging categories and Qt's own) goes to standard
// error, in the journal's form when standard error is the journal's stream, and to the program log
// in `dir` (ProgramLog), which the diagnostics gather.
void installServiceLog(const QString& dir);

// A message as standard error shows it: "quillbox_service: " and, for another category than the
// program's own, the category's name before the text; for the journal, the level's syslog
// priority ("<6>") in place of the program's name, which the journal records itself.
QString serviceLogText(QtMsgType type, const char* category, const QString& message, bool journal);

// Whether standard error is the journal's stream (systemd names it in JOURNAL_STREAM); never on
// Windows.
bool stderrIsJournal();

} // namespace quillbox
