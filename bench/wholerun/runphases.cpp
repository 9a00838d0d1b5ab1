/*
 * Splits one updater run into timed phases using its log. Each line is parsed into a time point
 * and its text. The constructor then looks up each phase's marker line in order, records the gap
 * since the previous phase ended, and adds the transfer seconds that download lines report. The
 * first phase starts at the benchmark's start time and the last ends at the time the dialog was
 * mapped.
 */
#include "bench/wholerun/runphases.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace kelvo::bench {
namespace {

struct Line {
    RunPhases::Clock::time_point time;
    std::string text;  // the event, after the level
};

// "2026-12-12T17:50:33.369Z info text": nothing for a line of another form.
std::optional<Line> parse(const std::string& line) {
    std::tm fields{};
    int millis = 0;
    char level[16] = {};
    int consumed = 0;
    // %n is not counted in sscanf's result, so a full match returns 8 and consumed holds the
    // offset past the level and its trailing blanks. A zero consumed means the scan stopped before
    // reaching %n.
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ %15s %n", &fields.tm_year,
                    &fields.tm_mon, &fields.tm_mday, &fields.tm_hour, &fields.tm_min,
                    &fields.tm_sec, &millis, level, &consumed) != 8 ||
        consumed == 0) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0. timegm reads the fields as UTC, which is
    // how the log writes them.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const auto seconds = RunPhases::Clock::from_time_t(::timegm(&fields));
    return Line{seconds + std::chrono::milliseconds(millis), line.substr(consumed)};
}

std::vector<Line> lines(const std::string& log) {
    std::vector<Line> result;
    std::size_t start = 0;
    while (start < log.size()) {
        // A final line without a newline is still parsed. Lines of any other form, blank ones
        // included, are dropped.
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        if (auto line = parse(log.substr(start, end - start))) result.push_back(std::move(*line));
        start = end + 1;
    }
    return result;
}

double secondsBetween(RunPhases::Clock::time_point from, RunPhases::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// "... 200, 16384 bytes in 0.01 s": the transfer's own seconds.
double transferSecondsOf(const std::string& text) {
    // rfind takes the last occurrence, and 10 is the length of " bytes in ". "16384 bytes in 0.01
    // s" gives 0.01. A line without the marker gives 0, so that download adds no transfer time.
    const std::size_t in = text.rfind(" bytes in ");
    if (in == std::string::npos) return 0;
    return std::atof(text.c_str() + in + 10);
}

}  // namespace

RunPhases::RunPhases(const std::string& log, Clock::time_point start, Clock::time_point dialog) {
    const std::vector<Line> all = lines(log);
    std::size_t next = 0;
    // The first line from `next` on that holds `marker`.
    auto find = [&](const std::string& marker) -> const Line& {
        for (std::size_t i = next; i < all.size(); ++i) {
            if (all[i].text.find(marker) != std::string::npos) {
                next = i + 1;
                return all[i];
            }
        }
        throw std::runtime_error("the log has no line with \"" + marker + "\"");
    };
    Clock::time_point last = start;
    // last carries each phase's end forward as the next phase's start: with start at T, a first
    // line at T+0.2 s and "ending the client" at T+0.5 s, the phases are 0.2 s and 0.3 s.
    auto phase = [&](std::string name, Clock::time_point end) {
        m_phases.emplace_back(std::move(name), secondsBetween(last, end));
        last = end;
    };
    // A download's phase runs from the line before it to its own line, which
    // is written when the file is in place and tells the transfer's seconds.
    auto download = [&](std::string name, const std::string& marker) {
        const Line& line = find(marker);
        m_transferSeconds += transferSecondsOf(line.text);
        phase(std::move(name), line.time);
    };
    phase("start-up, to the first log line", find("kelvo-update ").time);
    phase("ending the client", find("ending the client").time);
    download("Kelvo.exe download", "to tmp/Kelvo.exe: ");
    download("ChangeLog.txt download", "to tmp/ChangeLog.txt: ");
    download("DialerBase.mdb download", "to tmp/DialerBase.mdb: ");
    download("Master.MDB layout check, MasterNew.MDB download", "to MasterNew.MDB: ");
    phase("Master migration", find("migration of Master.MDB: MasterNew.MDB is ready").time);
    download("Contacts.MDB layout check, ContactsNew.MDB download", "to ContactsNew.MDB: ");
    phase("Contacts migration", find("migration of Contacts.MDB: ContactsNew.MDB is ready").time);
    const std::string commit = "commit: ";
    // Only the lines right after the Contacts migration line that begin with "commit: " become
    // phases, each named by its full text. The loop stops at the first other line, and no such
    // lines give no phases.
    while (next < all.size() && all[next].text.rfind(commit, 0) == 0) {
        const Line& step = all[next++];
        phase(step.text, step.time);
    }
    phase("to the success line", find("the run succeeded").time);
    phase("to the dialog mapped", dialog);
}

}  // namespace kelvo::bench
