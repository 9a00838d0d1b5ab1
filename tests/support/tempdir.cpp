/*
 * Owns one temporary folder per object and offers whole-file helpers. The constructor makes the
 * folder with mkdtemp, and the destructor and move assignment remove whatever folder is given up.
 * A moved-from object holds an empty path, which its destructor leaves alone.
 */
#include "tests/support/tempdir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kelvo::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X in place with a
    // unique suffix.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    }
    // Made absolute in case TMPDIR is relative.
    m_path = fs::absolute(pattern).string();
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ignored;
    // The error code keeps the destructor from throwing; whatever cannot be removed stays.
    fs::remove_all(m_path, ignored);
}

TempDir::TempDir(TempDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // The folder held so far moves into old and is removed when old goes out of scope.
        TempDir old(std::move(*this));
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

std::string TempDir::file(const std::string& relative) const { return m_path + "/" + relative; }

std::vector<std::string> TempDir::entries(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(relative.empty() ? m_path : file(relative))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readFileOrEmpty(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open reads no characters, so the result is empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a write that fails only on flushing is caught too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool fileExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::map<std::string, std::string> folderTree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // A missing root gives an empty map; a root that exists but cannot be listed makes the
    // iterator throw.
    if (!fs::exists(fs::symlink_status(root, ec))) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Keys are relative to root, such as sub/a.txt for root/sub/a.txt; the iterator does not
        // descend through links to folders.
        const auto relative = it->path().lexically_relative(root).string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[relative] = "<link>";
        } else if (fs::is_directory(status)) {
            tree[relative] = "<folder>";
        } else {
            tree[relative] = readFile(it->path().string());
        }
    }
    return tree;
}

}  // namespace kelvo::test
