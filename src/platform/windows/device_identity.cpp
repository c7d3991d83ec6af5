#include "platform/device_identity.h"

#include "files/disk.h"
#include "win32/device_identity.h"

#include <QSysInfo>

namespace quillbox {

namespace {

std::optional<QString> text(const std::optional<std::wstring>& value) {
    return value ? std::optional<QString>(QString::fromStdWString(*value)) : std::nullopt;
}

// HKLM\SOFTWARE\Microsoft\SQMClient, value MachineId: absent when the key cannot be opened, an
// empty text when the value is missing or not a text.
std::optional<QString> machineIdentifier() {
    return text(win32::machineIdentifier());
}

std::optional<QString> computerName() {
    return text(win32::computerName());
}

} // namespace

QCoro::Task<std::optional<QString>> hardwareKey() {
    const auto identifier = machineIdentifier();
    if (!identifier) {
        co_return std::nullopt;
    }
    co_return hardwareKeyFor(*identifier);
}

QCoro::Task<QString> defaultDeviceName() {
    if (const auto name = computerName()) {
        co_return *name;
    }
    co_return QSysInfo::machineHostName();
}

QStringList suggestedRoots() {
    QStringList roots;
    for (const QChar letter : QStringLiteral("CDEFGHIJKLMNOPQRSTUVWXYZ")) {
        const QString root = QString(letter) + QStringLiteral(":\\");
        if (folderExists(root)) {
            roots.append(root);
        }
    }
    return roots;
}

} // namespace quillbox
