// The settings file, which other programs may write too: any bytes read as an object, as nothing
// or as a clear error (never another kind of failure), and what was read survives being written
// back: the whole object through an update, the configuration through saveConfig.
#include "fuzz_support.h"
#include "settings/settings_files.h"
#include "support/fake_clock.h"

#include <QDir>

using namespace quillbox;

namespace {

QString describe(const Json& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

const SettingsFiles& settings() {
    static const SettingsFiles files = [] {
        const QString dir = fuzz::scratchFolder() + QStringLiteral("/settings");
        QDir().mkpath(dir);
        // The settings mutex lives in the runtime folder; keep it in the scratch folder too.
        qputenv("XDG_RUNTIME_DIR", (fuzz::scratchFolder() + QStringLiteral("/runtime")).toUtf8());
        return SettingsFiles(dir, std::make_shared<quillbox::test::FakeClock>()); // retries never wait
    }();
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SettingsFiles& files = settings();
    fuzz::writeFile(files.prefsFile(), fuzz::bytesOf(data, size));
    Json read;
    try {
        read = files.read();
    } catch (const Error&) {
        return 0; // not UTF-8, or not an object: a clear error
    }
    fuzz::check(read.is_object(), "the settings read are an object", describe(read));

    std::optional<AgentConfig> config;
    try {
        config = files.loadConfig();
    } catch (const TypeError&) {
        // an optional key of the wrong type: a clear error
    }
    std::optional<QStringList> volumes;
    try {
        volumes = files.knownVolumes();
    } catch (const TypeError&) {
    }

    // An update that changes nothing writes the same object back.
    files.update(Json::object());
    const Json again = files.read();
    fuzz::check(again == read, "the settings survive being written back",
                describe(read) + QStringLiteral(" -> ") + describe(again));

    if (config) {
        files.saveConfig(*config);
        const std::optional<AgentConfig> saved = files.loadConfig();
        fuzz::check(saved && *saved == *config, "the configuration survives saving",
                    describe(read) + QStringLiteral(" -> ") + describe(files.read()));
        if (volumes) {
            fuzz::check(files.knownVolumes() == volumes, "saving the configuration keeps the known volumes");
        }
    }
    return 0;
}
