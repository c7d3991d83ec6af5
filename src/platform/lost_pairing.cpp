/*
 * Stores the folder list under a single settings key and checks its shape when reading it back.
 */
#include "platform/lost_pairing.h"

#include "core/json.h"

namespace quillbox {

void LostPairing::remember(const SettingsFiles& settings, const QStringList& roots) {
    // An earlier record stays in place.
    if (roots.isEmpty()) {
        return;
    }
    settings.update({{rootsKey, textArray(roots)}});
}

QStringList LostPairing::roots(const SettingsFiles& settings) {
    QStringList roots;
    const Json stored = settings.read();
    const auto found = stored.find(rootsKey);
    if (found == stored.end() || !found->is_array()) {
        return roots;
    }
    for (const Json& root : *found) {
        // One entry that is not text voids the whole list, so no partial list is offered.
        if (!root.is_string()) {
            return {};
        }
        roots.append(fromUtf8(root.get<std::string>()));
    }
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
