/*
 * Reads and writes the release manifest text. parse walks the text one line at a time, checking
 * the format, release and expires lines in that order and then each file line with the small
 * helpers in the anonymous namespace. The first failure ends the walk and leaves its line and
 * reason in *error, so a manifest comes back only once every line and every required name has
 * passed. format writes the same lines back from the fields. parseDecimal and utcText are the
 * number and time forms that parse, format and the release record share.
 */
#include "update/releasemanifest.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace kelvo {
namespace {

constexpr std::string_view kFormatLine = "kelvo-release-manifest";

// Splits at each single space, so the result is never empty, and two spaces in a row give an empty
// field. "file a  b" yields {"file", "a", "", "b"}, which passes the field count but fails the
// length check.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t end = line.find(' ');
        out.push_back(line.substr(0, end));
        if (end == std::string_view::npos) return out;
        line.remove_prefix(end + 1);
    }
}

bool allDigits(std::string_view text) noexcept {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DDTHH:MM:SSZ", a real date and a time of day without leap second.
std::optional<std::chrono::sys_seconds> parseUtc(std::string_view text) noexcept {
    using namespace std::chrono;
    // The fixed length and separator positions are checked first, so every substr below is in
    // range.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    // Each part has at most four digits, so from_chars cannot overflow an int. The value -1 marks
    // a part holding a non-digit, and the range check below refuses it.
    auto part = [text](std::size_t at, std::size_t size) -> int {
        const std::string_view digits = text.substr(at, size);
        int value = 0;
        if (!allDigits(digits)) return -1;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value;
    };
    const int y = part(0, 4), mo = part(5, 2), d = part(8, 2);
    const int h = part(11, 2), mi = part(14, 2), s = part(17, 2);
    // Seconds stop at 59, so "23:59:60Z" is refused. Month and day are left to year_month_day.
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // ok() refuses days the month lacks: "2027-02-29T00:00:00Z" fails because 2027 is not a leap
    // year.
    if (!date.ok()) return std::nullopt;
    return sys_days{date} + hours{h} + minutes{mi} + seconds{s};
}

// A file's name on the server: no folder, nothing that is not a plain name.
bool isPlainName(std::string_view name) noexcept {
    // A space cannot reach here because fields are split on it. "." and ".." are refused as names.
    return !name.empty() && name != "." && name != ".." &&
           std::none_of(name.begin(), name.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
           });
}

// The start of `line` for the log, never all of a long line.
std::string quoted(std::string_view line) {
    constexpr std::size_t kShown = 40;
    // A 50-byte line shows as its first 40 bytes and "..." inside the quotes; a line of up to 40
    // bytes is quoted whole.
    return "\"" + std::string(line.substr(0, kShown)) + (line.size() > kShown ? "...\"" : "\"");
}

}  // namespace

// Linear search for the first exact, case-sensitive match; parse also uses it to catch a name
// listed twice.
const ReleaseManifest::Entry* ReleaseManifest::find(std::string_view name) const noexcept {
    const auto entry =
        std::find_if(files.begin(), files.end(), [name](const Entry& e) { return e.name == name; });
    return entry != files.end() ? &*entry : nullptr;
}

std::optional<ReleaseManifest> ReleaseManifest::parse(std::string_view text,
                                                      const std::vector<std::string>& required,
                                                      std::string* error) {
    auto fail = [error](std::string reason) {
        if (error != nullptr) *error = std::move(reason);
        return std::nullopt;
    };
    // The size bound is checked before any splitting, so an oversized text is never parsed.
    if (text.size() > static_cast<std::size_t>(kMaxBytes)) {
        return fail("the manifest holds " + std::to_string(text.size()) + " bytes, more than " +
                    std::to_string(kMaxBytes));
    }
    if (text.empty()) return fail("the manifest is empty");
    // With a line feed as the last byte, every find('\n') in the loop succeeds, so
    // remove_prefix(end + 1) stays in range.
    if (text.back() != '\n') return fail("the manifest's last line has no line feed");

    ReleaseManifest manifest;
    std::size_t number = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const std::string at = "line " + std::to_string(++number) + ": ";
        if (line.empty()) return fail(at + "empty");
        if (line.find('\r') != std::string_view::npos) return fail(at + "a carriage return");
        const auto field = fields(line);

        if (number == 1) {
            if (field.size() != 2 || field[0] != kFormatLine) {
                return fail(at + quoted(line) + " is not a release manifest's first line");
            }
            // The version is compared as text, so "01" is refused although its value matches.
            if (field[1] != std::to_string(kFormatVersion)) {
                return fail(at + "format version " + quoted(field[1]) + ", not " +
                            std::to_string(kFormatVersion));
            }
        } else if (number == 2) {
            if (field[0] != "release") return fail(at + quoted(line) + " is not the release line");
            // Exactly two fields are needed: "release 42 x" and "release " (whose second field is
            // empty) both give no number.
            const auto release = field.size() == 2 ? parseDecimal(field[1]) : std::nullopt;
            if (!release) return fail(at + quoted(line) + " is not \"release <number>\"");
            manifest.release = *release;
        } else if (number == 3) {
            if (field[0] != "expires") return fail(at + quoted(line) + " is not the expires line");
            const auto expires = field.size() == 2 ? parseUtc(field[1]) : std::nullopt;
            if (!expires) {
                return fail(at + quoted(line) + " is not \"expires YYYY-MM-DDTHH:MM:SSZ\"");
            }
            manifest.expires = *expires;
        } else {
            if (field[0] != "file") return fail(at + quoted(line) + " is not a file line");
            if (field.size() != 4) {
                return fail(at + quoted(line) + " is not \"file <name> <length> <sha256>\"");
            }
            if (!isPlainName(field[1])) return fail(at + quoted(field[1]) + " is no file name");
            // Checked before the entry is added, so the second line naming a file is the one
            // reported.
            if (manifest.find(field[1]) != nullptr) {
                return fail(at + quoted(field[1]) + " is listed twice");
            }
            const auto length = parseDecimal(field[2]);
            if (!length) return fail(at + "the length " + quoted(field[2]) + " is not a length");
            const auto sha256 = Sha256::parseHex(field[3]);
            if (!sha256) return fail(at + "the SHA-256 is not 64 hex digits");
            manifest.files.push_back({std::string(field[1]), *length, *sha256});
        }
    }
    // Three header lines with no file line pass here; only the required list can then refuse them.
    if (number < 3) return fail("the manifest ends after line " + std::to_string(number));
    // Required names are checked only after every line has parsed, so a malformed line is reported
    // ahead of a missing file.
    for (const std::string& name : required) {
        if (manifest.find(name) == nullptr) return fail("the manifest lists no file " + name);
    }
    return manifest;
}

std::string ReleaseManifest::format() const {
    std::string text = std::string(kFormatLine) + " " + std::to_string(kFormatVersion) + "\n";
    text += "release " + std::to_string(release) + "\n";
    text += "expires " + utcText(expires) + "\n";
    for (const Entry& entry : files) {
        text += "file " + entry.name + " " + std::to_string(entry.length) + " " +
                Sha256::hex(entry.sha256) + "\n";
    }
    return text;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) noexcept {
    // Only ASCII digits pass, leading zeros included ("007" is 7). from_chars then reports values
    // past 2^64 - 1 as an error.
    if (!allDigits(text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values from 2^63 up fit the unsigned type but are still refused: "9223372036854775808" gives
    // no number.
    if (ec != std::errc() || end != text.data() + text.size() ||
        value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return value;
}

std::string utcText(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    // floor rounds toward the earlier day, so the time of day below is never negative, even before
    // 1970.
    const auto days = floor<std::chrono::days>(time);
    const year_month_day date{days};
    const hh_mm_ss clock{time - days};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace kelvo
