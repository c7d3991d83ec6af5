// What a server that floods the agent costs it: a long poll answered with 300 MB announced, with
// 300 MB in a chunked body, with a chunked body that never ends, and for comparison the largest
// chunk a transfer may take (64 MiB), read whole into memory and streamed by a download into its
// part file. For each: how long until the answer was refused (or read), the peak of the process's
// resident memory over its level before the call, and how much the server managed to write.
// Then what a preview bomb costs (a JPEG of a few kilobytes whose EXIF preview declares
// 5600 × 5600): decoded whole as the preview once was, and through the portable preview path.
// Prints one line per case.
//   bounded_answers_bench
#include "files/sandbox.h"
#include "index/indexer.h"
#include "preview/exif_reader.h"
#include "preview/thumbnails.h"
#include "server/api.h"
#include "transfer/digest.h"
#include "transfer/transfers.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <httplib.h>
#include <string>
#include <thread>

using namespace quillbox;

namespace {

// Serves both as the length announced and as the size of the finite chunked body. In blocks of 64
// KiB it takes 4577 full writes and a last one of 41,728 bytes.
constexpr std::uint64_t hugeBytes = 300'000'000;
constexpr std::uint64_t largestChunk = 64 << 20;
constexpr size_t block = 64 * 1024;

// Body bytes the sink has accepted in the current case, without chunk framing. Atomic because the
// server's threads add to it while the main thread resets and reads it in measure().
std::atomic<std::uint64_t> written{0};

// The process's resident memory (VmRSS) or its peak since the last reset (VmHWM), in KiB.
long memoryKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// Writing 5 makes the kernel set VmHWM back to the present resident size. Without it a case would
// report the peak of a hungrier one before it. The buffered write reaches the kernel when the file
// closes on return.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

// Writes `total` filler bytes (or without end when total is 0) as long as the client takes them.
bool fill(httplib::DataSink& sink, std::uint64_t total) {
    // Built once and then just read, so several server threads can share it.
    static const std::string filler(block, ' ');
    for (std::uint64_t sent = 0; total == 0 || sent < total;) {
        // The endless case needs its own branch: with total 0 and nothing sent yet, the minimum
        // would be 0 and the loop would make no progress.
        const size_t size =
            total == 0 ? block : static_cast<size_t>(std::min<std::uint64_t>(block, total - sent));
        // A failed write means the client has gone. Returning false passes that on to the
        // provider's caller, and this is the one way out of an endless body.
        if (!sink.write(filler.data(), size)) {
            return false;
        }
        sent += size;
        written += size;
    }
    return true;
}

// Waits for a task from plain code by spinning a local event loop, and hands its result or its
// exception to the caller. Needs a QCoreApplication.
template <typename T> T run(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr failure;
    // The lambda is a named local because the coroutine reaches its captures through the lambda
    // object, which must therefore outlive it.
    auto body = [&]() -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        loop.quit();
    };
    auto started = body();
    // A QCoro task starts running at once, so it may already be done here. Its quit() would then
    // have come before exec(), where it has no effect, and the loop would wait forever.
    if (!value && !failure) {
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*value);
}

// Runs one case and prints its line. The peak is reset before the baseline is read, and the new
// peak is read before anything is formatted. A std::exception from the work counts as a refusal
// and becomes the outcome.
void measure(const char* what, const std::function<QString()>& work) {
    written = 0;
    resetPeak();
    const long before = memoryKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    QString outcome;
    try {
        outcome = work();
    } catch (const std::exception& failure) {
        outcome = QStringLiteral("refused: ") + QString::fromUtf8(failure.what());
    }
    const qint64 took = timer.elapsed();
    const long peak = memoryKiB("VmHWM:");
    std::printf("%-34s %6lld ms  peak RSS +%6.1f MiB  server wrote %7.1f MiB  %s\n", what,
                static_cast<long long>(took), static_cast<double>(peak - before) / 1024.0,
                static_cast<double>(written.load()) / 1048576.0, outcome.toUtf8().constData());
    std::fflush(stdout);
}

template <typename T> void measure(const char* what, QCoro::Task<T> task) {
    // The task is captured by reference because it can't be copied, while std::function demands a
    // copyable callable. It is moved out on the call, so the work can run once. "read whole" is
    // reached when run() didn't throw.
    measure(what, [&task] {
        run(std::move(task));
        return QStringLiteral("read whole");
    });
}

QByteArray encodedJpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// A small JPEG whose EXIF block (little-endian TIFF: IFD0 with only the link to IFD1, IFD1 with
// the preview's offset and length) holds a 16 × 16 preview whose frame header declares
// 5600 × 5600.
QByteArray previewBomb() {
    QImage tiny(16, 16, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    QByteArray preview = encodedJpeg(tiny);
    // FF C0 opens the baseline frame header: two bytes of length and one of precision follow, then
    // height at +5 and width at +7, high byte first. 5600 is 0x15E0, so each becomes 15 E0. The
    // compressed data still holds 16 × 16 pixels.
    const qsizetype frame = preview.indexOf(QByteArray("\xff\xc0", 2));
    for (const qsizetype at : {frame + 5, frame + 7}) {
        preview[at] = static_cast<char>(5600 >> 8);
        preview[at + 1] = static_cast<char>(5600 & 0xff);
    }
    QByteArray tiff("II\x2a\x00\x08\x00\x00\x00", 8);
    const auto u16 = [&tiff](unsigned value) {
        tiff.append(static_cast<char>(value & 0xff)).append(static_cast<char>(value >> 8));
    };
    const auto u32 = [&u16](unsigned value) {
        u16(value & 0xffff);
        u16(value >> 16);
    };
    const auto entry = [&](unsigned tag, unsigned type, unsigned value) {
        u16(tag);
        u16(type);
        u32(1);
        u32(value);
    };
    // The TIFF header fills bytes 0 to 7, the empty IFD0's count 8 and 9, and its link 10 to 13,
    // which puts IFD1 at 14.
    u16(0);  // IFD0: no entries
    u32(14); // IFD1 right after it
    u16(2);  // IFD1: the preview's offset and length
    // The preview starts at 44: IFD1 at 14, 2 bytes of count, two entries of 12 and the 4-byte
    // link that ends the chain. Offsets count from the TIFF header, not from the start of the
    // JPEG.
    entry(513, 4, 14 + 2 + 2 * 12 + 4);
    entry(514, 4, static_cast<unsigned>(preview.size()));
    u32(0);
    tiff += preview;
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker. It has 16 bits, so the
    // payload may hold at most 65,533 bytes.
    const qsizetype length = payload.size() + 2;
    QByteArray segment("\xff\xe1", 2);
    segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xff));
    QImage main(64, 48, QImage::Format_RGB32);
    main.fill(Qt::blue);
    const QByteArray jpeg = encodedJpeg(main);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    httplib::Server server;
    server.Get("/announced/api/agent/commands", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            hugeBytes, "application/json",
            [](size_t, size_t, httplib::DataSink& sink) { return fill(sink, hugeBytes); });
    });
    server.Get("/chunked/api/agent/commands", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            if (fill(sink, hugeBytes)) {
                // Sends the closing chunk. Without it the library would ask the provider for more
                // and the body would not end after 300 MB.
                sink.done();
            }
            return true;
        });
    });
    server.Get("/endless/api/agent/commands", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json",
                                              [](size_t, httplib::DataSink& sink) { return fill(sink, 0); });
    });
    // Hashes the same filler that fill() sends, so the header matches the body. It is computed
    // before the first case, which keeps the hashing and its 64 MiB buffer out of the figures. The
    // handler refers to this string, so it must outlive the server.
    const std::string fillerDigest =
        sha256Hex(QByteArray(static_cast<qsizetype>(largestChunk), ' ')).toStdString();
    server.Get(R"(/stream/api/agent/transfers/t/data)",
               [&fillerDigest](const httplib::Request&, httplib::Response& response) {
                   response.set_header("x-chunk-sha256", fillerDigest);
                   response.set_content_provider(
                       largestChunk, "application/octet-stream",
                       [](size_t, size_t, httplib::DataSink& sink) { return fill(sink, largestChunk); });
               });
    server.Post("/stream/api/agent/index", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    server.Get(R"(/chunk/api/agent/transfers/t/data)",
               [](const httplib::Request&, httplib::Response& response) {
                   response.set_header("x-chunk-sha256", "none");
                   response.set_content_provider(
                       largestChunk, "application/octet-stream",
                       [](size_t, size_t, httplib::DataSink& sink) { return fill(sink, largestChunk); });
               });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    // Waits for the accept loop, so that the thread's start isn't timed as part of the first case.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);

    std::printf("resident before the first call: %.1f MiB\n",
                static_cast<double>(memoryKiB("VmRSS:")) / 1024.0);
    {
        // The first path part picks the server's behaviour: this client asks for
        // /announced/api/agent/commands. Each case has a client of its own, gone before the next
        // begins.
        AgentApi api(base + QStringLiteral("announced"), QStringLiteral("tok"));
        measure("poll: 300 MB announced", api.pollCommands(0));
    }
    {
        AgentApi api(base + QStringLiteral("chunked"), QStringLiteral("tok"));
        measure("poll: 300 MB chunked, no length", api.pollCommands(0));
    }
    {
        AgentApi api(base + QStringLiteral("endless"), QStringLiteral("tok"));
        measure("poll: endless chunked body", api.pollCommands(0));
    }
    {
        AgentApi api(base + QStringLiteral("chunk"), QStringLiteral("tok"));
        measure("chunk: 64 MiB read whole", api.getChunk(QStringLiteral("t"), 0));
    }
    QTemporaryDir dir;
    // Resolves symbolic links, so the sandbox's root and the folder named in the payload are the
    // same real path.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    {
        auto api = std::make_shared<AgentApi>(base + QStringLiteral("stream"), QStringLiteral("tok"));
        auto sandbox = std::make_shared<const Sandbox>(QStringList{root});
        auto indexer = std::make_shared<Indexer>(api, sandbox);
        TransferWorker transfers(api, sandbox, indexer, nullptr);
        const Json payload{{"transferId", "t"},
                           {"totalBytes", largestChunk},
                           {"folder", root.toStdString()},
                           {"name", "download.bin"}};
        measure("download: 64 MiB chunk streamed", [&] {
            const Json result = run(transfers.receive(payload));
            return QStringLiteral("%1 bytes saved").arg(result["sizeBytes"].get<std::int64_t>());
        });
    }
    // stop() makes listen_after_bind() return, and the thread must be joined before its object is
    // destroyed. The preview cases below run without the server and show 0 bytes written.
    server.stop();
    serving.join();

    const QString bomb = root + QStringLiteral("/bomb.jpg");
    {
        QFile file(bomb);
        file.open(QIODevice::WriteOnly);
        file.write(previewBomb());
    }
    std::printf("preview bomb: %lld bytes\n", static_cast<long long>(QFileInfo(bomb).size()));
    // For scale: 5600 × 5600 pixels at 4 bytes each take 125,440,000 bytes, about 119.6 MiB.
    measure("preview bomb: EXIF preview whole", [&] {
        const QByteArray head = files::File::open(bomb).read(0, exifHeadBytes);
        const QByteArray preview = exifThumbnail(head)->toByteArray();
        const QImage image = QImage::fromData(preview, "JPEG");
        return QStringLiteral("decoded %1 × %2").arg(image.width()).arg(image.height());
    });
    measure("preview bomb: portable path", [&] {
        const auto jpeg = imageFileThumbnail(files::File::open(bomb), 256);
        // When no preview is made the image stays null and the line reads 0 × 0.
        const QImage image = jpeg ? QImage::fromData(*jpeg) : QImage();
        return QStringLiteral("preview %1 × %2").arg(image.width()).arg(image.height());
    });
    return 0;
}
