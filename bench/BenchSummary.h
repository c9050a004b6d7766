#pragma once

// A console report that ends with one summary line built from the measured
// times, so that a benchmark prints its figure beside its floor in one line.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace bench {

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    // Milliseconds (adjusted real time) by benchmark function name.
    using Times = std::map<std::string, double>;

    // Without colours, so that the summary line starts with its name.
    explicit SummaryReporter(std::function<void(const Times &)> summary)
        : ConsoleReporter(OO_Tabular)
        , m_summary(std::move(summary))
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        m_summary(m_times);
    }

private:
    std::function<void(const Times &)> m_summary;
    Times m_times;
};

// The time of one benchmark, 0 when it did not run.
inline double timeOf(const SummaryReporter::Times &times, const std::string &name)
{
    const auto found = times.find(name);
    return found == times.end() ? 0.0 : found->second;
}

} // namespace bench
