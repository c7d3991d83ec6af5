/*
 * Reduces a raw machine identifier to a fixed-length key, so that "{AB1}" and "ab1" name the same
 * machine.
 */
#include "platform/device_identity.h"

#include <QCryptographicHash>

namespace quillbox {

std::optional<QString> hardwareKeyFor(const std::optional<QString>& identifier) {
    if (!identifier) {
        return std::nullopt;
    }
    QString normalised = identifier->trimmed().toLower();
    normalised.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    if (normalised.isEmpty()) {
        return std::nullopt;
    }
    // A changed prefix or normalisation gives known machines new keys.
    const QByteArray digest =
        QCryptographicHash::hash("pellomar-device:" + normalised.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

} // namespace quillbox
