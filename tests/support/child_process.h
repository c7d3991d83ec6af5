#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <chrono>
#include <map>

namespace quillbox::test {

// Tests that need a second process run this same test executable again, limited to one helper
// test that plays a role. The helper test reads its role with childRole() and skips itself when
// it has none (in a normal run of the suite).
//
//   TEST(FooChild, Role) {
//       if (childRole().isEmpty()) GTEST_SKIP() << "helper of the multi-process tests";
//       ...
//   }
//   ChildProcess child("FooChild.Role", "writer", {{"SOME_VAR", "value"}});

// The role this process was started in; empty in a normal run.
QString childRole();

// A running copy of this test executable. It inherits the current environment plus the given
// variables. The destructor kills it (by its own process id) if it still runs.
class ChildProcess {
public:
    ChildProcess(const QString& testName, const QString& role,
                 const std::map<QString, QString>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running();
    // Waits for the exit; false when it did not end in time.
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
    // Ends it at once, as a crash would (SIGKILL), and waits for it.
    void kill();
    // Exit code of a normal exit; -1 after a crash or a kill.
    int exitCode() const;
    // Everything it printed, standard output and error together.
    QByteArray output();

private:
    QProcess process_;
};

} // namespace quillbox::test
