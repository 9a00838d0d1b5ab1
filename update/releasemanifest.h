#pragma once
// The signed release manifest: what the vendor's signature vouches for. It
// names the format version, the release number (which only grows), the time
// after which it may no longer be used, and for each file of a release its
// name, its exact length and its SHA-256. A plain text of lines, each ended
// by a line feed, fields separated by one space:
//
//   kelvo-release-manifest 1
//   release 42
//   expires 2027-01-31T00:00:00Z
//   file Kelvo.exe 5242880 <64 hex digits>
//   file ChangeLog.txt 2048 <64 hex digits>
//   ...
//
// The first line is the format; "release" and "expires" come once each, in
// that order, then one "file" line per file. Anything else (another format
// version, an unknown or repeated line, a number that is not plain decimal
// digits or does not fit, a hash that is not 64 hex digits, a name with a
// separator, a file named twice, a carriage return, an empty line) makes the
// text no manifest at all.
//
// Nothing here throws except std::bad_alloc.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"

namespace kelvo {

struct ReleaseManifest {
    static constexpr int kFormatVersion = 1;
    // The largest manifest (and signature) the updater fetches.
    static constexpr std::int64_t kMaxBytes = 64 * 1024;

    struct Entry {
        std::string name;  // the file's name on the server, no folder ("Kelvo.exe")
        std::uint64_t length = 0;
        Sha256::Digest sha256{};
    };

    std::uint64_t release = 0;
    std::chrono::sys_seconds expires{};
    std::vector<Entry> files;

    // The entry of `name` (compared exactly); nullptr when there is none.
    const Entry* find(std::string_view name) const noexcept;

    // Parses `text`. `required` names the files that must be listed (others
    // may be listed too). std::nullopt and the reason in *error (which line
    // and what is wrong with it, or which file is missing) when it is no
    // manifest or lacks a required file.
    static std::optional<ReleaseManifest> parse(std::string_view text,
                                                const std::vector<std::string>& required,
                                                std::string* error);
    // The text of this manifest, in the form parse reads.
    std::string format() const;
};

// "2027-01-31T00:00:00Z" for a time (UTC, whole seconds).
std::string utcText(std::chrono::sys_seconds time);

// A release number or a length as the manifest (and the installed-release
// record) writes it: plain decimal digits, no sign or space, below 2^63 so
// that it fits every signed 64-bit length it is compared with.
std::optional<std::uint64_t> parseDecimal(std::string_view text) noexcept;

}  // namespace kelvo
