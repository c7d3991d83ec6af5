/*
 * Builds the JSON body of an index upload piece by piece in one string. add() appends entries to
 * an array left open by restart(), while finished folders collect in a second string, because
 * their array can only follow the entries. finish() closes the array, adds the scan id and the
 * folders, and restarts, so one object can build several bodies in turn. Text is escaped and
 * converted to UTF-8 as it is appended.
 */
#include "index/index_body.h"

#include <charconv>

namespace quillbox {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Moves the count to start on 1 March of year 0, so that a leap day falls at the end of a
    // year. Day 0 becomes 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10,
    // which gives 1 January 1970.
    days += 719468;
    // Rounds down for negative days too: -1 belongs to era -1, where plain division would give 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Fills from the right and pads with zeros: 7 in width 3 is "007". Higher digits that do not fit
// are dropped, so the width must suffice.
char* putDigits(char* out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// The longest text putIsoUtc writes.
constexpr std::size_t maxIsoUtcLength = 40;

char* putIsoUtc(char* out, std::int64_t microseconds) {
    constexpr std::int64_t perDay = 86400LL * 1000000;
    std::int64_t days = microseconds / perDay;
    std::int64_t rest = microseconds % perDay;
    // Division rounds towards zero, so times before 1970 borrow a day: -1 becomes day -1 with
    // 86399999999 left, which is 1969-12-31T23:59:59.999999Z.
    if (rest < 0) {
        rest += perDay;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);

    // Years outside four digits get a sign and six digits, which is enough for the whole range of
    // 64-bit microseconds.
    if (year >= -9999 && year <= 9999) {
        if (year < 0) {
            *out++ = '-';
        }
        out = putDigits(out, static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
    } else {
        *out++ = year < 0 ? '-' : '+';
        out = putDigits(out, static_cast<std::uint64_t>(year < 0 ? -year : year), 6);
    }
    *out++ = '-';
    out = putDigits(out, month, 2);
    *out++ = '-';
    out = putDigits(out, day, 2);
    *out++ = 'T';
    out = putDigits(out, static_cast<std::uint64_t>(rest / 3600000000LL), 2);
    *out++ = ':';
    out = putDigits(out, static_cast<std::uint64_t>(rest / 60000000 % 60), 2);
    *out++ = ':';
    out = putDigits(out, static_cast<std::uint64_t>(rest / 1000000 % 60), 2);
    *out++ = '.';
    out = putDigits(out, static_cast<std::uint64_t>(rest / 1000 % 1000), 3);
    // Microseconds appear only when there are some: 2000 ends in ".002Z", 1500 in ".001500Z".
    if (rest % 1000 != 0) {
        out = putDigits(out, static_cast<std::uint64_t>(rest % 1000), 3);
    }
    *out++ = 'Z';
    return out;
}

void appendInteger(std::string& out, std::int64_t value) {
    // Room for the longest 64-bit value, 20 characters with its sign, so the conversion cannot run
    // out of space.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void appendQuoted(std::string& out, QStringView text) {
    out += '"';
    appendJsonText(out, text);
    out += '"';
}

// Adds the quotes only; the text must already be escaped.
void appendQuoted(std::string& out, std::string_view jsonText) {
    out += '"';
    out += jsonText;
    out += '"';
}

// Writes the escape of an ASCII character that JSON strings cannot hold as it is.
char* putEscape(char* p, char16_t c) {
    static constexpr char hex[] = "0123456789abcdef";
    *p++ = '\\';
    switch (c) {
    case u'"':
        *p++ = '"';
        break;
    case u'\\':
        *p++ = '\\';
        break;
    case u'\b':
        *p++ = 'b';
        break;
    case u'\f':
        *p++ = 'f';
        break;
    case u'\n':
        *p++ = 'n';
        break;
    case u'\r':
        *p++ = 'r';
        break;
    case u'\t':
        *p++ = 't';
        break;
    default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = hex[c >> 4];
        *p++ = hex[c & 0xf];
        break;
    }
    return p;
}

bool needsEscape(char16_t c) {
    return c < 0x20 || c == u'"' || c == u'\\';
}

// The inside of a JSON string for UTF-8 text that needs no check (it came from a QString).
void appendJsonText(std::string& out, std::string_view utf8) {
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are parts of longer UTF-8 sequences and pass unchanged.
        if (byte >= 0x80 || !needsEscape(byte)) {
            out += c;
        } else {
            char escape[6];
            out.append(escape, putEscape(escape, byte));
        }
    }
}

constexpr std::string_view entriesStart = R"({"entries":[)";

} // namespace

std::string isoUtc(std::int64_t microseconds) {
    char buffer[maxIsoUtcLength];
    return std::string(buffer, putIsoUtc(buffer, microseconds));
}

void appendJsonText(std::string& out, QStringView text) {
    const std::size_t start = out.size();
    // At most six bytes per UTF-16 unit ("\u001f"); trimmed to what was written at the end.
    out.resize(start + 6 * static_cast<std::size_t>(text.size()));
    char* p = out.data() + start;
    const char16_t* s = text.utf16();
    const char16_t* const end = s + text.size();
    while (s < end) {
        const char16_t c = *s++;
        if (c < 0x80) {
            if (needsEscape(c)) {
                p = putEscape(p, c);
            } else {
                *p++ = static_cast<char>(c);
            }
        } else if (c < 0x800) {
            *p++ = static_cast<char>(0xc0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0xd800 || c > 0xdfff) {
            *p++ = static_cast<char>(0xe0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            *p++ = static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0xdc00 && s < end && *s >= 0xdc00 && *s <= 0xdfff) {
            // Joins the pair and steps past its second half: D83D DE00 gives 0x1F600, written as
            // F0 9F 98 80.
            const char32_t code = 0x10000 + ((static_cast<char32_t>(c) - 0xd800) << 10) + (*s++ - 0xdc00);
            *p++ = static_cast<char>(0xf0 | (code >> 18));
            *p++ = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            *p++ = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            *p++ = static_cast<char>(0x80 | (code & 0x3f));
        } else {
            *p++ = '?'; // a surrogate without its other half
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string jsonText(QStringView text) {
    std::string out;
    appendJsonText(out, text);
    return out;
}

IndexBody::IndexBody() {
    restart();
}

void IndexBody::restart() {
    body_.assign(entriesStart);
    completed_.clear();
    entries_ = 0;
    completedDirs_ = 0;
}

void IndexBody::add(const IndexEntryText& entry) {
    if (entries_ > 0) {
        body_ += ',';
    }
    ++entries_;
    body_ += R"({"path":")";
    // Appended as it is, so the head must already be escaped; the tail is escaped here.
    body_ += entry.pathHead;
    appendJsonText(body_, entry.pathTail);
    body_ += R"(","parentPath":)";
    if (entry.parent) {
        appendQuoted(body_, *entry.parent);
    } else {
        body_ += "null";
    }
    body_ += R"(,"name":)";
    appendQuoted(body_, entry.name);
    body_ += entry.isFolder ? R"(,"isFolder":true,"sizeBytes":)" : R"(,"isFolder":false,"sizeBytes":)";
    appendInteger(body_, entry.sizeBytes);
    body_ += R"(,"mimeType":)";
    // Both a missing pointer and an empty value behind it are written as null.
    if (entry.mimeType && *entry.mimeType) {
        body_ += '"';
        appendJsonText(body_, std::string_view(**entry.mimeType));
        body_ += '"';
    } else {
        body_ += "null";
    }
    // An unknown time leaves the key out instead of writing null.
    if (entry.modifiedUs) {
        body_ += R"(,"modifiedAt":")";
        char buffer[maxIsoUtcLength];
        body_.append(buffer, putIsoUtc(buffer, *entry.modifiedUs));
        body_ += '"';
    }
    body_ += '}';
}

void IndexBody::addCompletedDir(QStringView path) {
    if (completedDirs_ > 0) {
        completed_ += ',';
    }
    ++completedDirs_;
    appendQuoted(completed_, path);
}

QByteArray IndexBody::finish(QStringView scanId) {
    body_ += R"(],"scanId":)";
    appendQuoted(body_, scanId);
    // The key is present only when at least one folder was completed.
    if (completedDirs_ > 0) {
        body_ += R"(,"completedDirs":[)";
        body_ += completed_;
        body_ += ']';
    }
    body_ += '}';
    // Copies the bytes, so the restart below does not touch the result.
    QByteArray finished(body_.data(), static_cast<qsizetype>(body_.size()));
    restart();
    return finished;
}

} // namespace quillbox
