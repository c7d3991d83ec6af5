#include "engine/command_kinds.h"

#include "engine/executor.h"

namespace quillbox {

const CommandKind* findCommandKind(const QString& type) {
    using Lane = CommandLane;
    using E = CommandExecutor;
    static const CommandKind kinds[] = {
        {"list", Lane::inTurn, &E::_list},
        {"thumbnails", Lane::previews, &E::_thumbnails},
        {"prune", Lane::inTurn, &E::_prune},
        {"mkdir", Lane::inTurn, &E::_mkdir},
        {"rename", Lane::inTurn, &E::_rename},
        {"move", Lane::inTurn, &E::_move},
        {"copy", Lane::inTurn, &E::_copy},
        {"delete", Lane::inTurn, &E::_delete},
        {"restore", Lane::inTurn, &E::_restore},
        {"diagnostics", Lane::inTurn, &E::_diagnostics},
        {"transfer_send", Lane::transfers, &E::_send},
        {"transfer_receive", Lane::transfers, &E::_receive},
    };
    for (const CommandKind& kind : kinds) {
        if (type == QLatin1String(kind.name)) {
            return &kind;
        }
    }
    return nullptr;
}

bool runsSideBySide(const QString& type) {
    const CommandKind* kind = findCommandKind(type);
    return kind && kind->lane != CommandLane::inTurn;
}

} // namespace quillbox
