#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace quillbox {

// What protected data is bound to on Linux: a random key of the user's, the machine and the user
// id. Data protected in one scope reads back only in the same scope, so a copied settings folder
// is useless on another machine or to another account.
struct ProtectionScope {
    QString userKeyFile; // 32 random bytes, mode 0600, made by the first protect
    QByteArray machineId;
    std::uint32_t uid = 0;

    // $XDG_DATA_HOME/com.quillbox/user.key (default ~/.local/share), /etc/machine-id, the real uid.
    static ProtectionScope current();
};

// XSalsa20-Poly1305 (libsodium secretbox) under a key derived from the scope: a random nonce,
// then the authenticated cipher text. Raise DpapiException with the messages of protection.h.
QByteArray protectInScope(const ProtectionScope& scope, const QByteArray& data);
QByteArray unprotectInScope(const ProtectionScope& scope, const QByteArray& data);

} // namespace quillbox
