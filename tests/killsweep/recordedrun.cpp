/*
 * Parses strace output into Call records for a recorded run. The constructor reads line by line
 * and splits off the thread column. It rejoins each call that strace broke into "<unfinished ...>"
 * and "<... resumed>" lines for the same thread, and drops signals, exits and calls that have no
 * result. The argument list is then cut with split, and the numeric result and any descriptor path
 * are read. The static helpers read single printed arguments, and every failure to read is thrown
 * as std::runtime_error through unreadable.
 */
#include "tests/killsweep/recordedrun.h"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kelvo::test {
namespace {

const std::string kUnfinished = " <unfinished ...>";
const std::string kResumed = " resumed>";

std::runtime_error unreadable(const std::string& what, const std::string& line) {
    return std::runtime_error("strace output: " + what + ": " + line.substr(0, 200));
}

// "\x41\x42" (strace -xx) as its bytes.
std::string unescaped(const std::string& text, const std::string& line) {
    std::string bytes;
    // Every byte takes exactly four characters, so "\x41\x42" (eight characters) gives two bytes.
    // A length that is not a multiple of four, or any piece that does not start with \x, throws.
    // Empty text gives empty bytes.
    for (std::size_t i = 0; i < text.size(); i += 4) {
        if (text.compare(i, 2, "\\x") != 0 || i + 4 > text.size()) {
            throw unreadable("not a hexadecimal escape", line);
        }
        bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
    }
    return bytes;
}

// The arguments at the top level of "a, [b, c], {d=e}".
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    int depth = 0;
    std::string part;
    for (const char c : text) {
        // Brackets of every kind nest, so commas inside a list, a struct or a descriptor's <path>
        // do not split: "a, [b, c], {d=e}" gives "a", "[b, c]" and "{d=e}". Spaces after a
        // top-level comma are dropped, and empty text gives no parts.
        if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
        if (c == ')' || c == ']' || c == '}' || c == '>') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
            continue;
        }
        if (c == ' ' && part.empty()) continue;
        part += c;
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

RecordedRun::RecordedRun(const std::string& straceOutput) {
    std::istringstream lines(straceOutput);
    std::string line;
    // A call that another thread interrupted, by thread, until it resumes.
    std::map<std::string, std::string> unfinished;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string thread = line.substr(0, space);
        std::string text = line.substr(line.find_first_not_of(' ', space));
        if (text.rfind("<... ", 0) == 0) {
            const auto resumed = text.find(kResumed);
            if (resumed == std::string::npos || unfinished.count(thread) == 0) {
                throw unreadable("a resumed call that never started", line);
            }
            // Worked example: "7 read(5<...>, <unfinished ...>" was stored as "read(5<...>," for
            // thread 7. The later "7 <... read resumed>"\x41", 1) = 1" then becomes
            // "read(5<...>,"\x41", 1) = 1" and is parsed as one line.
            text = unfinished[thread] + text.substr(resumed + kResumed.size());
            unfinished.erase(thread);
        } else if (text.size() >= kUnfinished.size() &&
                   text.compare(text.size() - kUnfinished.size(), kUnfinished.size(),
                                kUnfinished) == 0) {
            // An interrupted call waits here, keyed by its thread, and gives no Call until its
            // resumed line arrives.
            unfinished[thread] = text.substr(0, text.size() - kUnfinished.size());
            continue;
        }
        // Signals ("--- SIGCHLD") and ends ("+++ exited") are no calls.
        const auto open = text.find('(');
        if (open == 0 || open == std::string::npos ||
            !std::islower(static_cast<unsigned char>(text[0]))) {
            continue;
        }
        // strace pads a short call to a column before its " = result".
        const auto equals = text.rfind(" = ");
        // Stepping back over the padding from the last " = " must land on the closing parenthesis.
        // Otherwise the call ended without a result and is skipped.
        const auto close = text.find_last_not_of(' ', equals);
        if (equals == std::string::npos || text[close] != ')') continue;  // it never returned
        Call call;
        call.thread = std::stoi(thread);
        call.name = text.substr(0, open);
        call.arguments = split(text.substr(open + 1, close - open - 1));
        const std::string result = text.substr(equals + 3);
        if (result.empty() || result[0] == '?') continue;
        // Base 0 reads decimal and 0x-prefixed numbers alike and stops at the first character that
        // is not part of the number. "-1 ENOENT (...)" gives -1, and "3<...>" gives 3, with its
        // path read on the next line.
        call.result = std::stoll(result, nullptr, 0);
        if (const auto path = descriptorPath(result)) call.resultPath = *path;
        m_calls.push_back(std::move(call));
    }
}

std::string RecordedRun::bytesOf(const std::string& argument) {
    // An argument that does not both start and end with a quote, such as one strace cut short,
    // throws here.
    if (argument.size() < 2 || argument.front() != '"' || argument.back() != '"') {
        throw unreadable("not a whole string", argument);
    }
    return unescaped(argument.substr(1, argument.size() - 2), argument);
}

std::optional<std::string> RecordedRun::descriptorPath(const std::string& argument) {
    // The path is all text between the first '<' and the last '>'. It is decoded through
    // unescaped, so an argument without brackets gives nothing and text that is not hex escapes
    // throws.
    const auto open = argument.find('<');
    const auto close = argument.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return unescaped(argument.substr(open + 1, close - open - 1), argument);
}

int RecordedRun::descriptorOf(const std::string& argument) {
    // "5<...>" gives 5 because stoi stops at the '<'. "AT_FDCWD<...>" or "-1" gives -1 because
    // neither starts with a digit.
    if (argument.empty() || !std::isdigit(static_cast<unsigned char>(argument[0]))) return -1;
    return std::stoi(argument);
}

}  // namespace kelvo::test
