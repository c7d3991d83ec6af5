/*
 * Holds process-wide state for the fuzz programs and their one way to stop on a failure. The Qt
 * application and the scratch folder are function-local statics, so later inputs reuse what the
 * first call built. Folder and file errors end in the same fail() as a broken property.
 */
#include "fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quillbox::fuzz {

void startQt() {
    // QCoreApplication keeps a reference to argc and uses argv later, so both must live as long as
    // it does.
    static int argc = 1;
    static char name[] = "quillbox_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

const QString& scratchFolder() {
    // In memory where there is a tmpfs: the settings writers sync every file they replace.
    static const auto folder =
        std::make_unique<QTemporaryDir>(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                            ? QStringLiteral("/dev/shm/quillbox_fuzz-XXXXXX")
                                            : QDir::tempPath() + QStringLiteral("/quillbox_fuzz-XXXXXX"));
    // Runs once, after the folder is built; the returned reference stays valid because the string
    // is static too.
    static const QString path = [] {
        if (!folder->isValid()) {
            fail("a scratch folder can be made", folder->errorString());
        }
        return folder->path();
    }();
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed open skips the write, and a short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        fail("the harness can write its file", path + QStringLiteral(": ") + file.errorString());
    }
}

void fail(const char* property, const QString& detail) {
    std::fprintf(stderr, "\n*** property broken: %s\n", property);
    if (!detail.isEmpty()) {
        std::fprintf(stderr, "    %s\n", detail.toUtf8().constData());
    }
    // abort() need not flush stdio streams, so the report is pushed out first.
    std::fflush(stderr);
    std::abort();
}

} // namespace quillbox::fuzz
