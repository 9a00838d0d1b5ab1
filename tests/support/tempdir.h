#pragma once
// A fresh, empty folder under $TMPDIR (or /tmp) for one test, removed with
// everything in it when the object goes away.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelvo::test {

class TempDir {
  public:
    // Throws std::runtime_error when the folder cannot be made.
    explicit TempDir(const std::string& prefix = "kelvo-test");
    ~TempDir();

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's absolute path, without a trailing slash.
    const std::string& path() const { return m_path; }

    // path() + "/" + relative.
    std::string file(const std::string& relative) const;

    // Names of the entries directly in the folder (or in its sub-folder
    // relative), sorted. Hidden files are included. Throws
    // std::filesystem::filesystem_error when the folder cannot be listed.
    std::vector<std::string> entries(const std::string& relative = {}) const;

  private:
    std::string m_path;
};

// Whole-file helpers for tests, byte for byte. readFile throws
// std::runtime_error when the file cannot be read, writeFile when it cannot
// be written; readFileOrEmpty reads a file that cannot be read as empty.
// fileExists counts a dangling link as well.
std::string readFile(const std::filesystem::path& path);
std::string readFileOrEmpty(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
bool fileExists(const std::filesystem::path& path);

// Every entry under `root` (symbolic links not followed), by relative path:
// a folder as "<folder>", a link as "<link>", a file as its content. Empty
// when there is no `root`.
std::map<std::string, std::string> folderTree(const std::string& root);

}  // namespace kelvo::test
