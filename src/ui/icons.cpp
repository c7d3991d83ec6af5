#include "ui/icons.h"

#include <QFontDatabase>
#include <QHash>

namespace quillbox {

namespace {

// Code points of the icons the screens use, as the font's own name table gives them.
const QHash<QString, char16_t>& codePoints() {
    static const QHash<QString, char16_t> table{
        {QStringLiteral("add"), 0xe145},
        {QStringLiteral("add_link"), 0xe178},
        {QStringLiteral("arrow_back"), 0xe5c4},
        {QStringLiteral("arrow_drop_down"), 0xe5c5},
        {QStringLiteral("chevron_right"), 0xe5cc},
        {QStringLiteral("close"), 0xe5cd},
        {QStringLiteral("cloud_done"), 0xe2bf},
        {QStringLiteral("cloud_off"), 0xe2c1},
        {QStringLiteral("cloud_sync"), 0xeb5a},
        {QStringLiteral("dashboard"), 0xe871},
        {QStringLiteral("download"), 0xf090},
        {QStringLiteral("error"), 0xe000},
        {QStringLiteral("folder"), 0xe2c7},
        {QStringLiteral("history"), 0xe889},
        {QStringLiteral("hub"), 0xe9f4},
        {QStringLiteral("link"), 0xe157},
        {QStringLiteral("link_off"), 0xe16f},
        {QStringLiteral("lock"), 0xe897},
        {QStringLiteral("logout"), 0xe9ba},
        {QStringLiteral("pause"), 0xe034},
        {QStringLiteral("pause_circle"), 0xe1a2},
        {QStringLiteral("play_arrow"), 0xe037},
        {QStringLiteral("refresh"), 0xe5d5},
        {QStringLiteral("settings"), 0xe8b8},
        {QStringLiteral("storage"), 0xe1db},
        {QStringLiteral("swap_vert"), 0xe8d5},
        {QStringLiteral("tune"), 0xe429},
        {QStringLiteral("usb"), 0xe1e0},
        {QStringLiteral("usb_off"), 0xe4fa},
        // The kinds of the activity log.
        {QStringLiteral("bolt"), 0xea0b},
        {QStringLiteral("content_copy"), 0xe14d},
        {QStringLiteral("create_new_folder"), 0xe2cc},
        {QStringLiteral("delete"), 0xe872},
        {QStringLiteral("drive_file_move"), 0xe675},
        {QStringLiteral("drive_file_rename_outline"), 0xe9a2},
        {QStringLiteral("folder_delete"), 0xeb34},
        {QStringLiteral("folder_off"), 0xeb83},
        {QStringLiteral("folder_open"), 0xe2c8},
        {QStringLiteral("image"), 0xe3f4},
        {QStringLiteral("info"), 0xe88e},
        {QStringLiteral("manage_search"), 0xf02f},
        {QStringLiteral("restore_from_trash"), 0xe938},
        {QStringLiteral("upload"), 0xf09b},
    };
    return table;
}

} // namespace

QString Icons::glyph(const QString& name) {
    const auto found = codePoints().constFind(name);
    // The table's values fit in one UTF-16 unit (the largest is 0xf090), so one QChar holds a
    // glyph; a code point above 0xffff would need a surrogate pair.
    return found == codePoints().constEnd() ? QString() : QString(QChar(*found));
}

QStringList Icons::names() {
    QStringList all = codePoints().keys();
    // QHash gives its keys in no fixed order.
    all.sort();
    return all;
}

QString Icons::loadFont() {
    // The static initialiser runs once, so a failed load is remembered too: later calls return the
    // same empty family without trying again.
    static const QString family = [] {
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral(":/quillbox/assets/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    return family;
}

} // namespace quillbox
