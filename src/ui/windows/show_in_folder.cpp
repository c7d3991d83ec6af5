// Windows: Explorer with the file selected.
#include "ui/show_in_folder.h"

#include <QDir>
#include <QProcess>

namespace quillbox {

void showInFolder(const QString& path) {
    QProcess::startDetached(QStringLiteral("explorer.exe"),
                            {QStringLiteral("/select,") + QDir::toNativeSeparators(path)});
}

} // namespace quillbox
