/*
 * Reads and writes the one-line file recording the installed release. read treats a missing file
 * as release 0. For a file that is present, it reads at most one buffer's worth and accepts only
 * "release <digits>\n", failing with a reason otherwise. text builds exactly that line, and path
 * places the file in the application folder.
 */
#include "update/releaserecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/uniquefd.h"
#include "update/releasemanifest.h"

namespace kelvo {
namespace {

constexpr std::string_view kPrefix = "release ";

}  // namespace

std::optional<std::uint64_t> ReleaseRecord::read(const std::filesystem::path& appFolder,
                                                 std::string* error) {
    auto fail = [error](std::string reason) {
        if (error != nullptr) *error = std::move(reason);
        return std::nullopt;
    };
    const std::filesystem::path file = path(appFolder);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int code = errno;
        // Only a missing file means no record; any other open failure is an error, not release 0.
        if (code == ENOENT) return 0;
        return fail("cannot open " + file.string() + ": " + std::strerror(code));
    }
    // The record is one short line: anything longer is damage, read no more
    // of it than shows that.
    char buffer[64];
    std::size_t size = 0;
    while (size < sizeof buffer) {
        const ssize_t got = ::read(fd.get(), buffer + size, sizeof buffer - size);
        if (got < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            return fail("cannot read " + file.string() + ": " + std::strerror(code));
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    const std::string_view content(buffer, size);
    // A record that fills all 64 bytes is refused, so a long file never passes on a valid-looking
    // start. "release 42\n" gives 42, and "release 42 \n" gives nothing.
    const auto release =
        content.size() < sizeof buffer && content.starts_with(kPrefix) && content.ends_with('\n')
            ? parseDecimal(content.substr(kPrefix.size(), content.size() - kPrefix.size() - 1))
            : std::nullopt;
    if (!release) return fail(file.string() + " is not one line \"release <number>\"");
    return release;
}

std::string ReleaseRecord::text(std::uint64_t release) {
    return std::string(kPrefix) + std::to_string(release) + "\n";
}

std::filesystem::path ReleaseRecord::path(const std::filesystem::path& appFolder) {
    return appFolder / kFileName;
}

}  // namespace kelvo
