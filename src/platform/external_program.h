#pragma once

#include "core/errors.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>

namespace quillbox {

// A helper program that could not be run at all (not found, not executable).
class ProgramError : public Error {
public:
    using Error::Error;
};

// How long runProgram lets a helper program run before it ends it.
inline constexpr std::chrono::milliseconds programTimeLimit{60000};

// Runs a helper program (by name, found on the search path, or by full path) with the arguments,
// each passed to it as one argument and never through a shell. Its input is empty and its output
// is dropped. Waits for its exit without blocking the event loop and gives the exit code; a
// program that crashed, or that was ended after running longer than the time limit, gives -1.
// Raises ProgramError when the program cannot be started.
QCoro::Task<int> runProgram(QString program, QStringList arguments,
                            std::chrono::milliseconds timeLimit = programTimeLimit);

} // namespace quillbox
