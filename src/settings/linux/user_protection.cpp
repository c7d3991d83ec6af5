/*
 * Encrypts and decrypts byte strings under a key that is never stored: each call recomputes it
 * from a random key file, the machine id and the uid. Protecting and unprotecting both go through
 * deriveKey, and only protecting lets it create a key file that is missing. The result holds the
 * nonce, the authentication tag and the cipher text, so reading it back takes just those bytes and
 * the same scope. The helpers report failure by returning false, which the two scope functions
 * turn into a DpapiException.
 */
#include "settings/linux/user_protection.h"

#include "settings/linux/machine_id.h"
#include "settings/protection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbox {

namespace {

constexpr std::size_t keySize = crypto_secretbox_KEYBYTES;
// One size serves both keys: the user key must fit as a BLAKE2b key, and the derived key must be
// exactly what secretbox takes.
static_assert(keySize == 32 && crypto_generichash_KEYBYTES_MAX >= keySize);

// Identifies what the derived key is for; changing it makes every stored token unreadable.
constexpr char derivationContext[] = "quillbox device token v1";

// A key that wipes itself.
struct Key {
    std::array<unsigned char, keySize> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

const QString encryptFailure = QStringLiteral("Could not encrypt the device key");
const QString readFailure = QStringLiteral("Could not read the device key");

// Reads the user key; absent when the file is missing. Returns false for any other trouble
// (unreadable, a link, not exactly 32 bytes).
bool readUserKey(const QByteArray& path, Key& key, bool& missing) {
    missing = false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // ENOENT alone counts as missing, so a key file that exists but cannot be used makes
        // deriveKey fail instead of going on to create one.
        missing = errno == ENOENT;
        return false;
    }
    // The spare byte exposes a file that is too long: 33 bytes give a total of 33 and are refused,
    // where a 32-byte buffer would accept the first 32.
    std::array<unsigned char, keySize + 1> buffer{};
    std::size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    const bool ok = total == keySize;
    if (ok) {
        std::copy_n(buffer.begin(), keySize, key.bytes.begin());
    }
    sodium_memzero(buffer.data(), buffer.size());
    return ok;
}

// A write may take fewer bytes than asked: if 20 of 32 go out, the loop continues with the 12
// left. A result of zero counts as failure, so the loop cannot spin without progress.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the user key when there is none. Two programs may do this at once: each writes a
// complete key to a file of its own and links it into place, and the loser reads the winner's.
bool createUserKey(const QByteArray& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    // mkpath also succeeds for a folder that is already there, and the chmod then narrows its mode
    // too.
    if (!QDir().mkpath(QFile::decodeName(folder)) || ::chmod(folder.constData(), 0700) != 0) {
        return false;
    }
    // mkostemp replaces the X's in place, so this array then holds the real name. Being beside the
    // target keeps both names on one file system, which link requires.
    QByteArray temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        return false;
    }
    Key fresh;
    randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
    // The bytes are flushed before the key gets its final name; otherwise a crash could leave a
    // short file there, which readUserKey would refuse from then on.
    bool ok = writeAll(fd, fresh.bytes.data(), fresh.bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike a rename, link never replaces an existing file, so a key that another program may
    // already have used stays. EEXIST therefore counts as success.
    if (ok && ::link(temporary.constData(), path.constData()) != 0 && errno != EEXIST) {
        ok = false;
    }
    ::unlink(temporary.constData());
    if (ok) {
        // Flushing the folder makes the new name itself durable. A failure here is ignored, since
        // the key is already in place and readable.
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return ok;
}

// The secretbox key of a scope: BLAKE2b keyed with the user key over the context, the machine id
// and the uid.
bool deriveKey(const ProtectionScope& scope, bool createMissing, Key& derived) {
    // Returns 1 when the library is already set up, so only a negative result is a failure. This
    // runs before the random bytes for keys and nonces are drawn.
    if (sodium_init() < 0) {
        return false;
    }
    const QByteArray path = QFile::encodeName(scope.userKeyFile);
    Key userKey;
    bool missing = false;
    if (!readUserKey(path, userKey, missing)) {
        if (!missing || !createMissing || !createUserKey(path)) {
            return false;
        }
        // The key is read back from disk even after creating one, because the file may hold
        // another program's key.
        if (!readUserKey(path, userKey, missing)) {
            return false;
        }
    }
    QByteArray input(derivationContext, sizeof derivationContext); // with its NUL as a separator
    input += scope.machineId;
    // Keeps the id and the uid apart: without it, id "ab1" with uid 2 and id "ab" with uid 12
    // would give the same input.
    input += '\0';
    input += QByteArray::number(scope.uid);
    return crypto_generichash(derived.bytes.data(), derived.bytes.size(),
                              reinterpret_cast<const unsigned char*>(input.constData()),
                              static_cast<unsigned long long>(input.size()), userKey.bytes.data(),
                              userKey.bytes.size()) == 0;
}

} // namespace

ProtectionScope ProtectionScope::current() {
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString base = dataHome.startsWith('/') ? QFile::decodeName(dataHome)
                                                  : QDir::homePath() + QStringLiteral("/.local/share");
    return {base + QStringLiteral("/com.quillbox/user.key"), readMachineId().value_or(QByteArray()),
            static_cast<std::uint32_t>(::getuid())};
}

QByteArray protectInScope(const ProtectionScope& scope, const QByteArray& data) {
    Key key;
    if (!deriveKey(scope, true, key)) {
        throw DpapiException(encryptFailure);
    }
    // The overhead is 24 bytes of nonce and 16 of tag, so 100 bytes become 140. Every byte is
    // filled below, which is why the buffer may start uninitialized.
    QByteArray output(static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) +
                          data.size(),
                      Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(output.data());
    // The derived key is the same on each call in a scope, so the nonce must be fresh each time;
    // reusing one would break the cipher's secrecy.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(data.constData()),
                              static_cast<unsigned long long>(data.size()), nonce, key.bytes.data()) != 0) {
        throw DpapiException(encryptFailure);
    }
    return output;
}

QByteArray unprotectInScope(const ProtectionScope& scope, const QByteArray& data) {
    constexpr auto overhead = static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    Key key;
    // The length test keeps the subtraction below from going negative; exactly 40 bytes stand for
    // empty data. No key is created here, as a new one could not open old data.
    if (data.size() < overhead || !deriveKey(scope, false, key)) {
        throw DpapiException(readFailure);
    }
    QByteArray output(data.size() - overhead, Qt::Uninitialized);
    const auto* nonce = reinterpret_cast<const unsigned char*>(data.constData());
    // The length passed includes the tag: of 140 bytes, 116 go in and 100 come out. A wrong key
    // and altered data fail the same tag check, so they cannot be told apart.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(output.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(data.size() - crypto_secretbox_NONCEBYTES),
                                   nonce, key.bytes.data()) != 0) {
        throw DpapiException(readFailure);
    }
    return output;
}

QByteArray protectForUser(const QByteArray& data) {
    return protectInScope(ProtectionScope::current(), data);
}

QByteArray unprotectForUser(const QByteArray& data) {
    return unprotectInScope(ProtectionScope::current(), data);
}

} // namespace quillbox
