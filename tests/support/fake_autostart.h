#pragma once

#include "platform/autostart.h"

#include <QStringList>

namespace quillbox::test {

// An autostart backend that only records what it was asked: tests never touch the real session's
// registration. Every registration succeeds.
class RecordingAutostart final : public Autostart {
public:
    QCoro::Task<bool> registerProgram(QString path) override {
        registered.push_back(path);
        co_return true;
    }
    QCoro::Task<void> unregisterProgram() override {
        ++unregistered;
        co_return;
    }

    QStringList registered;
    int unregistered = 0;
};

} // namespace quillbox::test
