#include "platform/device_identity.h"

#include "core/disk.h"

#include <QSysInfo>
#include <string>
#include <windows.h>

namespace quillbox {

namespace {

// HKLM\SOFTWARE\Microsoft\SQMClient, value MachineId: absent when the key cannot be opened, an
// empty text when the value is missing or not a text.
std::optional<QString> machineIdentifier() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SQMClient", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    QString identifier;
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, L"MachineId", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 0) {
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = size;
        if (::RegQueryValueExW(key, L"MachineId", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                               &got) == ERROR_SUCCESS) {
            buffer.resize(got / sizeof(wchar_t));
            while (!buffer.empty() && buffer.back() == L'\0') {
                buffer.pop_back();
            }
            identifier = QString::fromStdWString(buffer);
        }
    }
    ::RegCloseKey(key);
    return identifier;
}

std::optional<QString> computerName() {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buffer, &size)) {
        return std::nullopt;
    }
    return QString::fromWCharArray(buffer, static_cast<qsizetype>(size));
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
