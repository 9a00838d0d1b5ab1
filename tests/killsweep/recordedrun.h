#pragma once
// One run's calls as `strace -f -y -xx -s <large>` wrote them (see
// UpdaterProcess::Trace::recording): every call that returned, in the order
// they returned, with its arguments as strace printed them. Strings are all
// hexadecimal escapes there, so an argument list splits on its commas
// alone; a descriptor comes with the path it is open on.
#include <optional>
#include <string>
#include <vector>

namespace kelvo::test {

class RecordedRun {
  public:
    struct Call {
        int thread = 0;
        std::string name;
        std::vector<std::string> arguments;  // as printed
        long long result = -1;               // -1 for a failed call
        std::string resultPath;              // the path a returned descriptor is open on
    };

    // Throws std::runtime_error on a line it cannot read.
    explicit RecordedRun(const std::string& straceOutput);

    const std::vector<Call>& calls() const { return m_calls; }

    // A quoted argument's bytes. Throws std::runtime_error when it is not a
    // string or strace cut it short.
    static std::string bytesOf(const std::string& argument);
    // The path strace added to a descriptor ("5<...>", "AT_FDCWD<...>"),
    // or nothing.
    static std::optional<std::string> descriptorPath(const std::string& argument);
    // The number a descriptor argument starts with; -1 for AT_FDCWD or none.
    static int descriptorOf(const std::string& argument);

  private:
    std::vector<Call> m_calls;
};

}  // namespace kelvo::test
