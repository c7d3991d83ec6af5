#include "core/transfer_board.h"

#include "core/errors.h"

#include <algorithm>
#include <array>

namespace quillbox {

namespace {

constexpr std::array directionWords{"sent", "received"};
constexpr std::array stateWords{"running", "done", "failed", "cancelled"};

template <typename Enum, std::size_t N>
Enum enumFrom(const JsonFields& fields, const char* key, const std::array<const char*, N>& words) {
    const QString word = fields.text(key);
    for (std::size_t i = 0; i < N; ++i) {
        if (word == QLatin1String(words[i])) {
            return static_cast<Enum>(i);
        }
    }
    fields.fail(key, QStringLiteral("is not known"));
}

QString timeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime timeFrom(const JsonFields& fields, const char* key) {
    const std::optional<QString> text = fields.optionalText(key);
    if (!text) {
        return {};
    }
    const QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

} // namespace

Json TransferRecord::toJson() const {
    Json object = Json::object();
    object["id"] = toUtf8(id);
    object["name"] = toUtf8(name);
    object["direction"] = directionWords[static_cast<std::size_t>(direction)];
    object["state"] = stateWords[static_cast<std::size_t>(state)];
    object["totalBytes"] = totalBytes;
    object["doneBytes"] = doneBytes;
    object["bytesPerSecond"] = bytesPerSecond;
    if (state == State::failed) {
        object["error"] = toUtf8(error);
    }
    if (startedAt.isValid()) {
        object["startedAt"] = toUtf8(timeText(startedAt));
    }
    if (endedAt.isValid()) {
        object["endedAt"] = toUtf8(timeText(endedAt));
    }
    return object;
}

TransferRecord TransferRecord::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("Invalid transfer: must be an object"));
    }
    const JsonFields fields(object, QStringLiteral("Invalid transfer"));
    TransferRecord record;
    record.id = fields.text("id");
    record.name = fields.text("name");
    record.direction = enumFrom<Direction>(fields, "direction", directionWords);
    record.state = enumFrom<State>(fields, "state", stateWords);
    record.totalBytes = std::max<std::int64_t>(0, fields.optionalInteger("totalBytes").value_or(0));
    record.doneBytes = std::clamp<std::int64_t>(fields.optionalInteger("doneBytes").value_or(0), 0,
                                                std::max(record.totalBytes, std::int64_t(0)));
    record.bytesPerSecond = std::max<std::int64_t>(0, fields.optionalInteger("bytesPerSecond").value_or(0));
    record.error = fields.optionalText("error").value_or(QString());
    record.startedAt = timeFrom(fields, "startedAt");
    record.endedAt = timeFrom(fields, "endedAt");
    return record;
}

TransferBoard::Ticket::~Ticket() {
    if (!ended_) {
        _end(TransferRecord::State::failed, QString());
    }
}

void TransferBoard::Ticket::progress(std::int64_t doneBytes) {
    const std::shared_ptr<TransferBoard> board = board_.lock();
    Line* line = board && !ended_ ? board->_find(serial_) : nullptr;
    if (!line) {
        return;
    }
    TransferRecord& record = line->record;
    const std::int64_t done = std::clamp<std::int64_t>(doneBytes, 0, record.totalBytes);
    const Milliseconds now = board->options_.clock();
    auto& samples = line->samples;
    if (!samples.empty() && done < samples.back().second) {
        samples.clear(); // went back (a chunk asked for again): the speed starts over
    }
    samples.emplace_back(now, done);
    while (samples.size() > 2 && now - samples[1].first >= board->options_.speedWindow) {
        samples.pop_front();
    }
    const Milliseconds span = samples.back().first - samples.front().first;
    // Under half a second says little; the speed stays unknown until then.
    record.bytesPerSecond = span >= Milliseconds(500)
                                ? (samples.back().second - samples.front().second) * 1000 / span.count()
                                : 0;
    record.doneBytes = done;
    const std::optional<Milliseconds> told = board->progressToldAt_;
    if (!told || now - *told >= board->options_.progressInterval) {
        board->progressToldAt_ = now;
        board->_changed();
    }
}

void TransferBoard::Ticket::done() {
    if (!ended_) {
        _end(TransferRecord::State::done, QString());
    }
}

void TransferBoard::Ticket::failed(const QString& error) {
    if (!ended_) {
        _end(cancelRequested_ ? TransferRecord::State::cancelled : TransferRecord::State::failed, error);
    }
}

void TransferBoard::Ticket::_end(TransferRecord::State state, const QString& error) {
    ended_ = true;
    const std::shared_ptr<TransferBoard> board = board_.lock();
    Line* line = board ? board->_find(serial_) : nullptr;
    if (!line || line->record.state != TransferRecord::State::running) {
        return;
    }
    TransferRecord& record = line->record;
    record.state = state;
    record.error = state == TransferRecord::State::failed ? error : QString();
    record.bytesPerSecond = 0;
    if (state == TransferRecord::State::done) {
        record.doneBytes = record.totalBytes;
    }
    record.endedAt = board->options_.now();
    line->samples.clear();
    // The oldest ended lines beyond the kept number go.
    std::size_t ended = 0;
    for (auto it = board->lines_.rbegin(); it != board->lines_.rend(); ++it) {
        if (it->record.state != TransferRecord::State::running) {
            ++ended;
        }
    }
    for (auto it = board->lines_.begin(); ended > board->options_.keptEnded && it != board->lines_.end();) {
        if (it->record.state != TransferRecord::State::running) {
            it = board->lines_.erase(it);
            --ended;
        } else {
            ++it;
        }
    }
    board->_changed();
}

std::shared_ptr<TransferBoard> TransferBoard::create(Options options) {
    return std::shared_ptr<TransferBoard>(new TransferBoard(std::move(options)));
}

TransferBoard::TransferBoard(Options options) : options_(std::move(options)) {
    if (!options_.now) {
        options_.now = [] { return QDateTime::currentDateTimeUtc(); };
    }
    if (!options_.clock) {
        options_.clock = [] {
            return std::chrono::duration_cast<Milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        };
    }
}

std::shared_ptr<TransferBoard::Ticket> TransferBoard::begin(const QString& id, const QString& name,
                                                            TransferRecord::Direction direction,
                                                            std::int64_t totalBytes) {
    // A retry of the same transfer takes the place of its earlier line; a ticket of that one that
    // still lives no longer reaches it.
    std::erase_if(lines_, [&](const Line& line) { return line.record.id == id; });
    Line line;
    line.serial = nextSerial_++;
    line.record.id = id;
    line.record.name = name;
    line.record.direction = direction;
    line.record.totalBytes = std::max<std::int64_t>(0, totalBytes);
    line.record.startedAt = options_.now();
    line.samples.emplace_back(options_.clock(), 0);
    std::shared_ptr<Ticket> ticket(new Ticket(weak_from_this(), line.serial));
    line.ticket = ticket;
    lines_.push_back(std::move(line));
    _changed();
    return ticket;
}

bool TransferBoard::cancel(const QString& id) {
    const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Line& line) {
        return line.record.id == id && line.record.state == TransferRecord::State::running;
    });
    if (it == lines_.end()) {
        return false;
    }
    Line* line = &*it;
    const std::shared_ptr<Ticket> ticket = line->ticket.lock();
    if (!ticket || ticket->cancelRequested_) {
        return ticket != nullptr;
    }
    ticket->cancelRequested_ = true;
    if (ticket->onCancel_) {
        const std::function<void()> action = std::move(ticket->onCancel_);
        ticket->onCancel_ = nullptr;
        action();
    }
    return true;
}

QList<TransferRecord> TransferBoard::records() const {
    QList<TransferRecord> running;
    QList<TransferRecord> ended;
    for (const Line& line : lines_) {
        if (line.record.state == TransferRecord::State::running) {
            running.append(line.record);
        } else {
            ended.prepend(line.record);
        }
    }
    std::stable_sort(ended.begin(), ended.end(),
                     [](const TransferRecord& a, const TransferRecord& b) { return a.endedAt > b.endedAt; });
    return running + ended;
}

TransferBoard::Line* TransferBoard::_find(std::uint64_t serial) {
    const auto it =
        std::find_if(lines_.begin(), lines_.end(), [&](const Line& line) { return line.serial == serial; });
    return it == lines_.end() ? nullptr : &*it;
}

void TransferBoard::_changed() const {
    if (onChange_) {
        onChange_();
    }
}

} // namespace quillbox
