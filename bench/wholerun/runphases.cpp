#include "bench/wholerun/runphases.h"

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
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ %15s %n", &fields.tm_year,
                    &fields.tm_mon, &fields.tm_mday, &fields.tm_hour, &fields.tm_min,
                    &fields.tm_sec, &millis, level, &consumed) != 8 ||
        consumed == 0) {
        return std::nullopt;
    }
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const auto seconds = RunPhases::Clock::from_time_t(::timegm(&fields));
    return Line{seconds + std::chrono::milliseconds(millis), line.substr(consumed)};
}

std::vector<Line> lines(const std::string& log) {
    std::vector<Line> result;
    std::size_t start = 0;
    while (start < log.size()) {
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
    auto phase = [&](std::string name, Clock::time_point end) {
        m_phases.emplace_back(std::move(name), secondsBetween(last, end));
        last = end;
    };
    phase("start-up, to the first log line", find("kelvo-update ").time);
    phase("to the end of the Master migration",
          find("migration of Master.MDB: MasterNew.MDB is ready").time);
    phase("Contacts.MDB layout check, ContactsNew.MDB download", find("to ContactsNew.MDB: ").time);
    phase("Contacts migration", find("migration of Contacts.MDB: ContactsNew.MDB is ready").time);
    const std::string commit = "commit: ";
    while (next < all.size() && all[next].text.rfind(commit, 0) == 0) {
        const Line& step = all[next++];
        phase(step.text, step.time);
    }
    phase("to the success line", find("the run succeeded").time);
    phase("to the dialog mapped", dialog);
}

}  // namespace kelvo::bench
