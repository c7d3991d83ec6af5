#pragma once

#include "devserver/crypto.h"
#include "devserver/wire.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::devserver {

// fromDevice: the device uploads one of its files ("transfer_send"); toDevice: the device
// downloads a file that the server staged for it ("transfer_receive").
enum class Direction { fromDevice, toDevice };
enum class TransferState { waiting, active, complete, failed, canceled };

std::string directionName(Direction direction);
std::string stateName(TransferState state);

struct Transfer {
    std::string id;
    std::string deviceId;
    Direction direction = Direction::fromDevice;
    std::string path;   // fromDevice: the device's file; toDevice: empty
    std::string folder; // toDevice: where the device puts the file
    std::string name;   // the file's name
    std::int64_t totalBytes = 0;
    std::int64_t chunkSize = 0;
    std::int64_t stagedBytes = 0; // bytes in the staging file
    std::int64_t sentBytes = 0;   // toDevice: bytes handed to the device so far
    bool stagingDone = false;     // every byte is in the staging file
    std::string sha256;           // of the whole file, once staged
    TransferState state = TransferState::waiting;
    std::optional<std::string> error;
    std::optional<std::string> commandId;
    SystemTime createdAt;
};

// Outcome of one chunk call of the device. `status` is the HTTP status to answer with.
struct ChunkAnswer {
    int status = 200;
    std::int64_t offset = 0; // nextOffset (200) or resumeFrom (409) of an upload
    std::string bytes;       // a download's chunk
    std::string sha256;      // the chunk's digest
    std::string error;       // for error statuses
};

// Staged transfer contents, one file per transfer in the staging folder, named after the
// transfer's identifier (never after anything a device or a user sent).
class TransferStore {
public:
    // An upload chunk whose digest is wrong is asked for again this many times in a row; then the
    // upload fails.
    static constexpr int maxDigestMismatches = 3;

    explicit TransferStore(std::filesystem::path stagingDir);

    Transfer createFromDevice(const std::string& deviceId, std::string path, std::int64_t totalBytes,
                              std::int64_t chunkSize, SystemTime now);
    Transfer createToDevice(const std::string& deviceId, std::string folder, std::string name,
                            std::int64_t totalBytes, std::int64_t chunkSize, SystemTime now);
    void setCommand(const std::string& transferId, const std::string& commandId);

    // The device's chunk calls (the transfer must be the device's).
    ChunkAnswer putChunk(const std::string& deviceId, const std::string& transferId, std::int64_t offset,
                         const std::string& bytes, const std::string& digest);
    ChunkAnswer getChunk(const std::string& deviceId, const std::string& transferId, std::int64_t offset,
                         Milliseconds wait);

    // Staging of a toDevice transfer, as the bytes arrive from the browser. False when the transfer
    // is gone (canceled) or more bytes arrive than announced.
    bool stage(const std::string& transferId, std::string_view bytes);
    // Ends staging: complete when every announced byte arrived, else the transfer is canceled.
    void endStaging(const std::string& transferId);

    // The transfer's command finished on the device.
    void commandFinished(const std::string& transferId, bool ok, const std::optional<std::string>& error);
    // Cancels the transfer: its chunk calls are answered 410 from now on. False when it had already
    // ended.
    bool cancel(const std::string& transferId, const std::string& reason);
    void cancelAll(const std::string& deviceId, const std::string& reason);

    std::optional<Transfer> find(const std::string& transferId) const;
    std::vector<Transfer> forDevice(const std::string& deviceId) const;
    // The staging file of a complete fromDevice transfer.
    std::optional<std::filesystem::path> content(const std::string& transferId) const;

    // Ends every wait at once, now and from now on.
    void shutdown();
    // Removes every staging file.
    void removeFiles();

private:
    struct Slot {
        Transfer transfer;
        Sha256 digest;
        int mismatches = 0;
    };

    Transfer _create(Transfer transfer);
    std::filesystem::path _file(const std::string& transferId) const;
    bool _append(Slot& slot, std::string_view bytes, std::string& error);
    void _end(Slot& slot, TransferState state, std::optional<std::string> error);

    std::filesystem::path stagingDir_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Slot> transfers_;
    std::vector<std::string> order_;
};

} // namespace pellomar::devserver
