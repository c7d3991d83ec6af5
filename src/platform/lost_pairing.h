#pragma once

#include "settings/keys.h"
#include "settings/settings_files.h"

#include <QStringList>

namespace quillbox {

// What is kept of a pairing that the server ended (a device removed from the account, a server
// that forgot it): the folders it shared, so that pairing again can offer them. Kept in the
// settings under "qb.lostRoots" until the user decides, or unpairs on purpose.
class LostPairing {
public:
    static constexpr auto rootsKey = keys::lostRoots.name;

    // Records the folders of the pairing that is being cleared. An empty list records nothing.
    static void remember(const SettingsFiles& settings, const QStringList& roots);
    // The recorded folders; empty when there are none or the value is not a list of texts.
    static QStringList roots(const SettingsFiles& settings);
    static void forget(const SettingsFiles& settings);
};

} // namespace quillbox
