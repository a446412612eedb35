// What every benchmark of the suite prints after its run: one "GOAL" line per goal it measures, with the
// two figures compared in that run, their ratio and the bound the ratio must keep. scripts/bench collects
// these lines.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::bench {

// Keeps each benchmark's real time per iteration (the median of its repetitions when it has several),
// so that the goals can be worked out once everything ran.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0 || run.run_type != Run::RT_Iteration)
                continue;
            samples_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                           static_cast<double>(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration, or nothing when the benchmark failed or was filtered out.
    [[nodiscard]] std::optional<double> seconds(const std::string& name) const {
        auto found = samples_.find(name);
        if (found == samples_.end() || found->second.empty())
            return std::nullopt;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> samples_;
};

enum class Bound { AtMost, AtLeast };

// Prints "GOAL <name>: <ours> <figure>, <theirs> <figure>, ratio <r> (goal <= <limit>) met|MISSED" and
// returns whether the goal was met.
inline bool report_goal(const std::string& goal, const std::string& ours_label, const std::string& ours,
                        const std::string& theirs_label, const std::string& theirs, double ratio, Bound bound,
                        double limit) {
    const bool met = bound == Bound::AtMost ? ratio <= limit : ratio >= limit;
    std::printf("GOAL %s: %s %s, %s %s, ratio %.3f (goal %s %.2f) %s\n", goal.c_str(), ours_label.c_str(),
                ours.c_str(), theirs_label.c_str(), theirs.c_str(), ratio,
                bound == Bound::AtMost ? "<=" : ">=", limit, met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

inline std::string microseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    return text;
}

inline std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    return text;
}

// Compares two benchmarks of the run by time (ours / theirs); false when either is missing.
inline bool report_time_ratio(const TimesReporter& times, const std::string& goal, const std::string& ours,
                              const std::string& theirs, double limit) {
    const auto ours_seconds = times.seconds(ours);
    const auto theirs_seconds = times.seconds(theirs);
    if (!ours_seconds || !theirs_seconds) {
        std::printf("GOAL %s: no figures (%s or %s failed or was filtered out) MISSED\n", goal.c_str(),
                    ours.c_str(), theirs.c_str());
        return false;
    }
    return report_goal(goal, ours, microseconds(*ours_seconds), theirs, microseconds(*theirs_seconds),
                       *ours_seconds / *theirs_seconds, Bound::AtMost, limit);
}

} // namespace corvane::bench
