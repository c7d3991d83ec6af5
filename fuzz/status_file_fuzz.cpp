// The background program's status file as the window program and the command-line program read
// it: any bytes give a whole snapshot or none, and a snapshot written the way the background
// program writes it reads back as the same snapshot.
#include "fuzz_support.h"
#include "platform/background_supervisor.h"

#include <QDir>

using namespace quillbox;

namespace {

const BackgroundSupervisor& supervisor() {
    static const BackgroundSupervisor reader = [] {
        const QString dir = fuzz::scratchFolder() + QStringLiteral("/settings");
        QDir().mkpath(dir);
        return BackgroundSupervisor(SettingsFiles(dir), QStringLiteral("/nonexistent/quillbox_service"),
                                    nullptr);
    }();
    return reader;
}

QString describe(const ServiceSnapshot& snapshot) {
    return QString::fromStdString(snapshot.toJson().dump());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BackgroundSupervisor& reader = supervisor();
    const QString file = SettingsFiles(fuzz::scratchFolder() + QStringLiteral("/settings")).statusFile();
    fuzz::writeFile(file, fuzz::bytesOf(data, size));
    const std::optional<ServiceSnapshot> snapshot = reader.readStatus();
    if (!snapshot) {
        return 0;
    }
    fuzz::writeFile(file, QByteArray::fromStdString(snapshot->toJson().dump()));
    const std::optional<ServiceSnapshot> again = reader.readStatus();
    fuzz::check(again && *again == *snapshot, "a snapshot survives being written and read",
                describe(*snapshot) + QStringLiteral(" -> ") +
                    (again ? describe(*again) : QStringLiteral("none")));
    return 0;
}
