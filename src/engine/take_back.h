#pragma once

#include "core/timing.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace quillbox {

// How long the server gets to hear that folders are no longer shared: it never holds up an
// unshare or an unpair for longer.
inline constexpr Milliseconds takeBackLimit{3000};

// Tells the server that the folders in `removed` are no longer shared, so their entries leave its
// index (one index request with them as removed paths), then sends a heartbeat that lists the
// folders still shared. Best effort within `limit` per request: gives the reason the server could
// not be told, or an empty text when it was. Never throws.
QCoro::Task<QString> takeBackFolders(QString serverUrl, QString token, QStringList removed,
                                     QStringList remaining, Milliseconds limit = takeBackLimit);

} // namespace quillbox
