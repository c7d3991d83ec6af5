#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace quillbox {

// The stable key of this machine that pairing sends, so that the server recognises a machine it
// has seen. Absent when the machine's identifier cannot be had. Linux: /etc/machine-id; Windows:
// the MachineId value under HKLM\SOFTWARE\Microsoft\SQMClient.
QCoro::Task<std::optional<QString>> hardwareKey();

// The key for a machine identifier: trimmed, lower-cased, braces removed, then the SHA-256 of
// "pellomar-device:" + that text as 64 lower-case hex digits. Absent for an absent identifier and
// for one that normalises to nothing. A one-way digest, not a secret.
std::optional<QString> hardwareKeyFor(const std::optional<QString>& identifier);

// The name that prefills the pair screen: the host name on Linux, the computer name on Windows.
QCoro::Task<QString> defaultDeviceName();

// Folders the home screen offers as one-tap shares. Linux: the home folder, then the mounted
// removable volumes (/media/<user>/*, /run/media/<user>/*). Windows: the present drive roots from
// C: to Z:, in letter order.
QStringList suggestedRoots();

} // namespace quillbox
