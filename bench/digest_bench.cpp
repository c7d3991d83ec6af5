// SHA-256 over 8 MiB chunks: Qt's own implementation against OpenSSL's libcrypto (what
// sha256Hex uses). Transfers digest every chunk in both directions, so this bounds their speed.
#include "transfer/digest.h"

#include <QCryptographicHash>
#include <benchmark/benchmark.h>
#include <random>

namespace {

QByteArray chunk() {
    QByteArray bytes(8 * 1024 * 1024, Qt::Uninitialized);
    std::mt19937_64 random(42);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

void qtSha256(benchmark::State& state) {
    const QByteArray bytes = chunk();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

void opensslSha256(benchmark::State& state) {
    const QByteArray bytes = chunk();
    for (auto _ : state) {
        benchmark::DoNotOptimize(quillbox::sha256Hex(bytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

} // namespace

BENCHMARK(qtSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(opensslSha256)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
