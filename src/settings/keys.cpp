#include "settings/keys.h"

namespace quillbox {

namespace {

JsonFields settingsFields(const Json& settings) {
    return JsonFields(settings, QStringLiteral("Invalid settings"));
}

// The stored value of a key, when present and not null.
const Json* storedValue(const Json& settings, const char* name) {
    if (!settings.is_object()) {
        return nullptr;
    }
    const auto found = settings.find(name);
    return found == settings.end() || found->is_null() ? nullptr : &*found;
}

} // namespace

template <> std::optional<QString> readSetting(const Json& settings, SettingsKey<QString> key) {
    return settingsFields(settings).optionalText(key.name);
}

template <> std::optional<QStringList> readSetting(const Json& settings, SettingsKey<QStringList> key) {
    return settingsFields(settings).optionalTextList(key.name);
}

template <> std::optional<bool> readSetting(const Json& settings, SettingsKey<bool> key) {
    return settingsFields(settings).optionalFlag(key.name);
}

template <> std::optional<std::int64_t> readSetting(const Json& settings, SettingsKey<std::int64_t> key) {
    return settingsFields(settings).optionalInteger(key.name);
}

template <> std::optional<Json> readSetting(const Json& settings, SettingsKey<Json> key) {
    if (const Json* value = storedValue(settings, key.name)) {
        return *value;
    }
    return std::nullopt;
}

template <> std::optional<QString> findSetting(const Json& settings, SettingsKey<QString> key) {
    const Json* value = storedValue(settings, key.name);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return fromUtf8(value->get_ref<const std::string&>());
}

template <> std::optional<QStringList> findSetting(const Json& settings, SettingsKey<QStringList> key) {
    const Json* value = storedValue(settings, key.name);
    if (value == nullptr || !value->is_array()) {
        return std::nullopt;
    }
    QStringList texts;
    for (const Json& text : *value) {
        if (!text.is_string()) {
            return std::nullopt;
        }
        texts.append(fromUtf8(text.get_ref<const std::string&>()));
    }
    return texts;
}

template <> std::optional<bool> findSetting(const Json& settings, SettingsKey<bool> key) {
    const Json* value = storedValue(settings, key.name);
    if (value == nullptr || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

} // namespace quillbox
