#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// What the fuzz programs share: the Qt application object, a scratch folder that lives as long as
// the program, and the way a broken property is reported (libFuzzer keeps the input that aborts).
namespace quillbox::fuzz {

// The fuzz input as bytes, without a copy; valid while the call that got it runs.
inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Creates the one QCoreApplication (plugins, event loop) on the first call.
void startQt();

// A private folder made on the first call and removed when the program ends.
const QString& scratchFolder();

// Writes the bytes to the file, replacing it; aborts when that fails (the harness is broken then).
void writeFile(const QString& path, const QByteArray& bytes);

// Reports a broken property with the values involved and aborts.
[[noreturn]] void fail(const char* property, const QString& detail = QString());

// Aborts with the property's name unless `holds`.
inline void check(bool holds, const char* property, const QString& detail = QString()) {
    if (!holds) {
        fail(property, detail);
    }
}

} // namespace quillbox::fuzz
