#include "platform/lost_pairing.h"

#include "core/json.h"

namespace quillbox {

void LostPairing::remember(const SettingsFiles& settings, const QStringList& roots) {
    if (roots.isEmpty()) {
        return;
    }
    Json changes = Json::object();
    setSetting(changes, keys::lostRoots, roots);
    settings.update(changes);
}

QStringList LostPairing::roots(const SettingsFiles& settings) {
    const Json stored = settings.read();
    QStringList roots = findSetting(stored, keys::lostRoots).value_or(QStringList());
    roots.removeDuplicates();
    return roots;
}

void LostPairing::forget(const SettingsFiles& settings) {
    // Nothing is written when nothing is recorded.
    if (settings.read().contains(rootsKey)) {
        settings.update({{rootsKey, nullptr}});
    }
}

} // namespace quillbox
