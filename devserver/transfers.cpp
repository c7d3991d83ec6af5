/*
 * Moves files between a device and the server through one staging file per transfer, with the
 * bookkeeping in memory. An upload runs from createFromDevice through putChunk calls until
 * stagedBytes reaches totalBytes, after which content gives out the file. A download runs from
 * createToDevice: stage and endStaging fill the file while getChunk may already be reading it, and
 * commandFinished closes it. One mutex guards the map, the order list and the stop flag, and one
 * condition variable wakes the getChunk calls that wait for bytes. _append and _end expect the
 * caller to hold that mutex, while _create takes it itself.
 */
#include "devserver/transfers.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace pellomar::devserver {

namespace {

const std::string canceledMessage = "Transfer was canceled";

// Upper case hex digits pass too, which is why putChunk lowers the digest before it compares. The
// unsigned char parameter matters: isxdigit is undefined for negative values.
bool isDigest(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// States that cancel and stage leave alone. They are not final for commandFinished, which can
// still turn a complete upload into a failed one.
bool ended(TransferState state) {
    return state == TransferState::complete || state == TransferState::failed ||
           state == TransferState::canceled;
}

ChunkAnswer answer(int status, std::string error) {
    ChunkAnswer result;
    result.status = status;
    result.error = std::move(error);
    return result;
}

} // namespace

std::string directionName(Direction direction) {
    return direction == Direction::fromDevice ? "fromDevice" : "toDevice";
}

std::string stateName(TransferState state) {
    switch (state) {
    case TransferState::waiting:
        return "waiting";
    case TransferState::active:
        return "active";
    case TransferState::complete:
        return "complete";
    case TransferState::failed:
        return "failed";
    case TransferState::canceled:
        return "canceled";
    }
    return "unknown";
}

TransferStore::TransferStore(std::filesystem::path stagingDir) : stagingDir_(std::move(stagingDir)) {}

// Callers pass an identifier that _create made or that was found in the map, so text from a
// request never becomes part of a path.
std::filesystem::path TransferStore::_file(const std::string& transferId) const {
    return stagingDir_ / (transferId + ".data");
}

// The lock is held from the identifier check to the insertion, so two calls cannot settle on the
// same identifier. The caller gets a copy; later progress shows only in the stored one.
Transfer TransferStore::_create(Transfer transfer) {
    std::lock_guard lock(mutex_);
    do {
        transfer.id = "tr_" + randomHex(8);
    } while (transfers_.count(transfer.id) > 0);
    // The staging file exists from the start, so an empty file needs no chunk to be complete.
    std::ofstream(_file(transfer.id), std::ios::binary | std::ios::trunc);
    Slot& slot = transfers_[transfer.id];
    slot.transfer = transfer;
    // The map sorts by random identifier, so the order of creation is kept here for forDevice.
    order_.push_back(transfer.id);
    return transfer;
}

Transfer TransferStore::createFromDevice(const std::string& deviceId, std::string path,
                                         std::int64_t totalBytes, std::int64_t chunkSize, SystemTime now) {
    Transfer transfer;
    transfer.deviceId = deviceId;
    transfer.direction = Direction::fromDevice;
    // Both separators count, whatever system the device runs: "C:\docs\a.txt" gives "a.txt". A
    // path without a separator is taken whole as the name. This has to come before the path is
    // moved from.
    const auto slash = path.find_last_of("/\\");
    transfer.name = slash == std::string::npos ? path : path.substr(slash + 1);
    transfer.path = std::move(path);
    transfer.totalBytes = totalBytes;
    transfer.chunkSize = chunkSize;
    transfer.createdAt = now;
    return _create(std::move(transfer));
}

Transfer TransferStore::createToDevice(const std::string& deviceId, std::string folder, std::string name,
                                       std::int64_t totalBytes, std::int64_t chunkSize, SystemTime now) {
    Transfer transfer;
    transfer.deviceId = deviceId;
    transfer.direction = Direction::toDevice;
    transfer.folder = std::move(folder);
    transfer.name = std::move(name);
    transfer.totalBytes = totalBytes;
    transfer.chunkSize = chunkSize;
    transfer.createdAt = now;
    return _create(std::move(transfer));
}

void TransferStore::setCommand(const std::string& transferId, const std::string& commandId) {
    std::lock_guard lock(mutex_);
    if (const auto it = transfers_.find(transferId); it != transfers_.end()) {
        it->second.transfer.commandId = commandId;
    }
}

// Adds bytes to the staging file and to the running digest, so the whole file never has to be read
// again for its sha256. Callers first check that the bytes fit: past totalBytes the equality below
// would never hold and staging would never finish.
bool TransferStore::_append(Slot& slot, std::string_view bytes, std::string& error) {
    std::ofstream file(_file(slot.transfer.id), std::ios::binary | std::ios::app);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    if (!file) {
        error = "Could not write the staging file of " + slot.transfer.id;
        return false;
    }
    // Digest and count move only after the flush succeeded, so neither covers bytes whose write
    // was reported as failed.
    slot.digest.update(bytes);
    slot.transfer.stagedBytes += static_cast<std::int64_t>(bytes.size());
    if (slot.transfer.stagedBytes == slot.transfer.totalBytes) {
        slot.transfer.stagingDone = true;
        slot.transfer.sha256 = slot.digest.hex();
    }
    return true;
}

// Sets the final state and wakes waiting getChunk calls, which then answer 410 if the transfer
// failed or was canceled. The staging file of a complete upload stays, because content hands out
// its path.
void TransferStore::_end(Slot& slot, TransferState state, std::optional<std::string> error) {
    slot.transfer.state = state;
    slot.transfer.error = std::move(error);
    if (state != TransferState::complete ||
        (slot.transfer.direction == Direction::toDevice && slot.transfer.stagingDone)) {
        // Nobody needs these bytes any more: a delivered download or a transfer that ended early.
        std::error_code ignored;
        // The error_code overload keeps a file that cannot be removed from throwing out of the
        // caller.
        std::filesystem::remove(_file(slot.transfer.id), ignored);
    }
    changed_.notify_all();
}

// Takes chunks strictly in order: a chunk is appended only if it starts where the staging file
// ends, fits in the announced size and matches its digest. The answer's offset tells the device
// where to go on.
ChunkAnswer TransferStore::putChunk(const std::string& deviceId, const std::string& transferId,
                                    std::int64_t offset, const std::string& bytes,
                                    const std::string& digest) {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(transferId);
    if (it == transfers_.end() || it->second.transfer.deviceId != deviceId) {
        return answer(404, "Unknown transfer: " + transferId);
    }
    Slot& slot = it->second;
    Transfer& transfer = slot.transfer;
    if (transfer.direction != Direction::fromDevice) {
        return answer(400, "This transfer goes to the device: fetch its chunks instead");
    }
    // A complete upload is not turned away here. A device that missed the answer to its last chunk
    // and sends it again gets the 409 below, with the full size as its offset.
    if (transfer.state == TransferState::canceled || transfer.state == TransferState::failed) {
        return answer(410, transfer.error.value_or(canceledMessage));
    }
    if (!isDigest(digest)) {
        return answer(400, "Missing or malformed x-chunk-sha256 header");
    }
    // If 1000 bytes are staged and the device repeats the chunk at 0, it is told to resume at 1000
    // and nothing is written twice. Past this check the offset equals stagedBytes, so it cannot be
    // negative.
    if (offset != transfer.stagedBytes) {
        ChunkAnswer resume = answer(409, "The server holds " + std::to_string(transfer.stagedBytes) +
                                             " bytes of this file; go on from there");
        resume.offset = transfer.stagedBytes;
        return resume;
    }
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size == 0 && offset < transfer.totalBytes) {
        return answer(400, "Empty chunk before the end of the file");
    }
    if (offset + size > transfer.totalBytes) {
        return answer(400, "Chunk goes past the end of the file (" + std::to_string(transfer.totalBytes) +
                               " bytes)");
    }
    if (sha256Hex(bytes) != lower(digest)) {
        // Wrong digests one to three in a row get a 409 with an unchanged offset; the fourth ends
        // the upload. A chunk with a matching digest sets the count back to zero.
        if (++slot.mismatches > maxDigestMismatches) {
            _end(slot, TransferState::failed, "Chunk digest did not match its contents");
            return answer(400, *transfer.error);
        }
        ChunkAnswer again = answer(409, "Chunk digest did not match its contents; send it again");
        again.offset = transfer.stagedBytes;
        return again;
    }
    slot.mismatches = 0;
    std::string error;
    if (size > 0 && !_append(slot, bytes, error)) {
        return answer(500, error);
    }
    // An empty file is finished by one empty chunk at offset 0. _append, which otherwise marks
    // staging as done, is skipped for it.
    if (transfer.totalBytes == 0) {
        transfer.stagingDone = true;
        transfer.sha256 = slot.digest.hex();
    }
    // An upload is complete with its last byte, without waiting for commandFinished.
    transfer.state = transfer.stagingDone ? TransferState::complete : TransferState::active;
    changed_.notify_all();
    ChunkAnswer done;
    done.offset = transfer.stagedBytes;
    return done;
}

// A long poll: holds the call until a full chunk is staged, the rest of the file is there, the
// time is up or the transfer ends.
ChunkAnswer TransferStore::getChunk(const std::string& deviceId, const std::string& transferId,
                                    std::int64_t offset, Milliseconds wait) {
    std::unique_lock lock(mutex_);
    const auto it = transfers_.find(transferId);
    if (it == transfers_.end() || it->second.transfer.deviceId != deviceId) {
        return answer(404, "Unknown transfer: " + transferId);
    }
    Transfer& transfer = it->second.transfer; // map nodes stay where they are
    if (transfer.direction != Direction::toDevice) {
        return answer(400, "This transfer comes from the device: send its chunks instead");
    }
    const SteadyTime deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Checked again on each turn, since the transfer can be canceled while this call waits
        // without the mutex.
        if (transfer.state == TransferState::canceled || transfer.state == TransferState::failed) {
            return answer(410, transfer.error.value_or(canceledMessage));
        }
        if (offset < 0 || offset >= transfer.totalBytes) {
            return answer(400, "Offset " + std::to_string(offset) + " is outside the file (" +
                                   std::to_string(transfer.totalBytes) + " bytes)");
        }
        const std::int64_t available = transfer.stagedBytes - offset;
        // Taken before the bytes are looked at, so the last turn still sends whatever is there. A
        // shutdown counts as time up.
        const bool timeUp = stopping_ || std::chrono::steady_clock::now() >= deadline;
        // With chunks of 1000 and a file of 1500, a call at offset 1000 with 1200 staged waits,
        // then sends 500 bytes once staging is done, or the 200 it has when time runs out first.
        // An offset beyond the staged bytes makes `available` negative, which also waits.
        if (available >= transfer.chunkSize || (available > 0 && (transfer.stagingDone || timeUp))) {
            ChunkAnswer chunk;
            chunk.bytes.resize(static_cast<std::size_t>(std::min(available, transfer.chunkSize)));
            std::ifstream file(_file(transfer.id), std::ios::binary);
            file.seekg(offset);
            file.read(chunk.bytes.data(), static_cast<std::streamsize>(chunk.bytes.size()));
            if (!file) {
                return answer(500, "Could not read the staging file of " + transfer.id);
            }
            chunk.sha256 = sha256Hex(chunk.bytes);
            // The maximum keeps progress from falling when the device fetches an earlier chunk
            // again.
            transfer.sentBytes =
                std::max(transfer.sentBytes, offset + static_cast<std::int64_t>(chunk.bytes.size()));
            if (transfer.state == TransferState::waiting) {
                transfer.state = TransferState::active;
            }
            return chunk;
        }
        if (timeUp) {
            return answer(204, {});
        }
        // Releases the mutex while it waits, so that stage can add bytes. The condition is shared
        // by all transfers, so a wake-up may concern another one and everything is checked again.
        changed_.wait_until(lock, deadline);
    }
}

// Also false when staging is already done or the write fails. Too many bytes cancel the whole
// transfer: with 8 of 10 bytes staged, a piece of 4 is not cut short but ends it.
bool TransferStore::stage(const std::string& transferId, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(transferId);
    if (it == transfers_.end() || ended(it->second.transfer.state) || it->second.transfer.stagingDone) {
        return false;
    }
    Slot& slot = it->second;
    if (slot.transfer.stagedBytes + static_cast<std::int64_t>(bytes.size()) > slot.transfer.totalBytes) {
        _end(slot, TransferState::canceled, "The upload sent more bytes than it announced");
        return false;
    }
    std::string error;
    if (!_append(slot, bytes, error)) {
        _end(slot, TransferState::canceled, error);
        return false;
    }
    changed_.notify_all();
    return true;
}

void TransferStore::endStaging(const std::string& transferId) {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(transferId);
    if (it == transfers_.end()) {
        return;
    }
    Slot& slot = it->second;
    // An empty file may never see a stage call, so it is finished here.
    if (slot.transfer.totalBytes == 0) {
        slot.transfer.stagingDone = true;
        slot.transfer.sha256 = slot.digest.hex();
    }
    // A transfer that has already ended keeps its first reason, such as too many bytes, instead of
    // being reported as interrupted.
    if (!slot.transfer.stagingDone && !ended(slot.transfer.state)) {
        _end(slot, TransferState::canceled, "The upload to the server was interrupted");
    }
    changed_.notify_all();
}

// The only way for a download to become complete. A canceled transfer stays canceled whatever the
// device reports, but a failure report overrules an upload that putChunk had completed, and its
// file is removed.
void TransferStore::commandFinished(const std::string& transferId, bool ok,
                                    const std::optional<std::string>& error) {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(transferId);
    if (it == transfers_.end() || it->second.transfer.state == TransferState::canceled) {
        return;
    }
    Slot& slot = it->second;
    if (!ok) {
        _end(slot, TransferState::failed, error.value_or("The device could not carry out the transfer"));
    } else if (slot.transfer.stagingDone) {
        _end(slot, TransferState::complete, std::nullopt);
    } else {
        _end(slot, TransferState::failed, "The device reported success before every byte arrived");
    }
}

bool TransferStore::cancel(const std::string& transferId, const std::string& reason) {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(transferId);
    if (it == transfers_.end() || ended(it->second.transfer.state)) {
        return false;
    }
    _end(it->second, TransferState::canceled, reason);
    return true;
}

// _end erases nothing from the map, so calling it inside the loop is fine.
void TransferStore::cancelAll(const std::string& deviceId, const std::string& reason) {
    std::lock_guard lock(mutex_);
    for (auto& [id, slot] : transfers_) {
        if (slot.transfer.deviceId == deviceId && !ended(slot.transfer.state)) {
            _end(slot, TransferState::canceled, reason);
        }
    }
}

std::optional<Transfer> TransferStore::find(const std::string& transferId) const {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(transferId);
    if (it == transfers_.end()) {
        return std::nullopt;
    }
    return it->second.transfer;
}

// Newest first. The lookup by identifier cannot miss, because _create fills the map and the list
// under one lock and nothing is erased from either.
std::vector<Transfer> TransferStore::forDevice(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    std::vector<Transfer> list;
    for (auto id = order_.rbegin(); id != order_.rend(); ++id) {
        const Transfer& transfer = transfers_.at(*id).transfer;
        if (transfer.deviceId == deviceId) {
            list.push_back(transfer);
        }
    }
    return list;
}

// Empty for downloads even when complete, as _end has removed their file by then.
std::optional<std::filesystem::path> TransferStore::content(const std::string& transferId) const {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(transferId);
    if (it == transfers_.end() || it->second.transfer.direction != Direction::fromDevice ||
        it->second.transfer.state != TransferState::complete) {
        return std::nullopt;
    }
    return _file(transferId);
}

void TransferStore::shutdown() {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a getChunk call cannot check the flag, miss this wake-up and then
    // sleep until its deadline.
    stopping_ = true;
    changed_.notify_all();
}

void TransferStore::removeFiles() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, slot] : transfers_) {
        std::error_code ignored;
        std::filesystem::remove(_file(id), ignored);
    }
}

} // namespace pellomar::devserver
