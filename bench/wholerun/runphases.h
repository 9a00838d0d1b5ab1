#pragma once
// Where the time of one whole run went, phase by phase: from the time
// stamps of its update log (one line per event, UTC, milliseconds) and the
// benchmark's own clock at the process start and when the dialog was
// mapped. The steps of the commit phase are phases of their own, each from
// the log line before it, since that is where the run itself replaces files.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::bench {

class RunPhases {
  public:
    using Clock = std::chrono::system_clock;

    // Throws std::runtime_error when the log lacks a line that marks a phase
    // (a run that did not do both migrations and the commit phase).
    RunPhases(const std::string& log, Clock::time_point start, Clock::time_point dialog);

    // Each phase's name and seconds, in the order of the run.
    const std::vector<std::pair<std::string, double>>& phases() const { return m_phases; }
    // The downloads' own transfer seconds, as their log lines tell them: the
    // network's share of the download phases.
    double transferSeconds() const { return m_transferSeconds; }

  private:
    std::vector<std::pair<std::string, double>> m_phases;
    double m_transferSeconds = 0;
};

}  // namespace kelvo::bench
