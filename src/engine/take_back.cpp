#include "engine/take_back.h"

#include "core/errors.h"
#include "core/json.h"
#include "files/disk.h"
#include "files/sandbox.h"
#include "server/api.h"

namespace quillbox {

QCoro::Task<QString> takeBackFolders(QString serverUrl, QString token, QStringList removed,
                                     QStringList remaining, Milliseconds limit) {
    ApiLimits limits;
    limits.requestTimeout = limit;
    limits.bodyTimeout = limit;
    AgentApi api(serverUrl, token, limits);
    try {
        // The index names every root by its canonical form, as the sandbox gives it; the text as
        // stored goes too where it differs.
        const Sandbox gone(removed, nativePathRules(), nullptr);
        IndexOptions options;
        for (qsizetype i = 0; i < removed.size(); ++i) {
            options.removedPaths.append(gone.roots()[i]);
            if (gone.roots()[i] != removed[i]) {
                options.removedPaths.append(removed[i]);
            }
        }
        options.removedPaths.removeDuplicates();
        if (!options.removedPaths.isEmpty()) {
            auto sending = api.index(Json::array(), options);
            co_await std::move(sending);
        }
        const Sandbox kept(remaining, nativePathRules(), nullptr);
        Json roots = Json::array();
        for (const QString& root : kept.roots()) {
            roots.push_back(
                Json{{"path", toUtf8(root)}, {"available", files::kindOf(root) == files::Kind::folder}});
        }
        const DiskSpace space = kept.roots().isEmpty() ? DiskSpace{} : diskSpace(kept.roots().first());
        auto beating = api.heartbeat(space.freeBytes, std::move(roots), space.totalBytes);
        co_await std::move(beating);
    } catch (const std::exception& error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return QString();
}

} // namespace quillbox
