// One settings search over the 96 rows of the index for queries of one, two
// and three words, as the sidebar runs it on every keystroke (folding the
// query, matching, ranking, grouping by page and copying the rows out),
// beside a floor of the same substring tests over texts folded beforehand.
// The search without its folded index (every haystack folded again) is shown
// for comparison. Goal: at most twice the floor and under 1 ms.
#include "app/settings/SettingsSearch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using settings::SettingsSearch;
using settings::SettingsSearchIndex;

// Indexed by the number of words.
const char *const kQueries[] = {"", "capture", "reveal folder", "sync favorites icloud"};

void BM_SettingsSearch(benchmark::State &state)
{
    static const SettingsSearchIndex index;
    const QString query = QString::fromUtf8(kQueries[state.range(0)]);
    qsizetype found = 0;
    for (auto _ : state) {
        const auto results = index.orderedResults(query);
        found = results.size();
        benchmark::DoNotOptimize(results);
    }
    state.counters["results"] = double(found);
}

void BM_SettingsSearchUnindexed(benchmark::State &state)
{
    const auto entries = SettingsSearch::entries();
    const QString query = QString::fromUtf8(kQueries[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(SettingsSearch::orderedResults(query, entries));
}

// The substring tests alone: haystacks and words folded beforehand.
void BM_PrefoldedFloor(benchmark::State &state)
{
    std::vector<QString> haystacks;
    for (const auto &entry : SettingsSearch::entries())
        haystacks.push_back(SettingsSearch::normalized(entry.title + QLatin1Char(' ') + entry.section + QLatin1Char(' ')
                                                       + preferences::toString(entry.page) + QLatin1Char(' ')
                                                       + entry.keywords));
    const QString query = SettingsSearch::normalized(QString::fromUtf8(kQueries[state.range(0)]));
    const QList<QStringView> words = QStringView(query).split(u' ');
    for (auto _ : state) {
        int matches = 0;
        for (const QString &haystack : haystacks)
            matches += std::all_of(words.begin(), words.end(), [&](QStringView word) { return haystack.contains(word); });
        benchmark::DoNotOptimize(matches);
    }
}

BENCHMARK(BM_SettingsSearch)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrefoldedFloor)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsSearchUnindexed)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

// The console report, then one summary line of the three searches beside their floors.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                m_microseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
                const auto results = run.counters.find("results");
                if (results != run.counters.end())
                    m_results[run.benchmark_name()] = results->second.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::string line = "settings_search rows=96";
        double worstRatio = 0;
        double worstMicroseconds = 0;
        char field[160];
        for (const int words : {1, 2, 3}) {
            const std::string suffix = "/" + std::to_string(words);
            const double search = m_microseconds["BM_SettingsSearch" + suffix];
            const double floor = m_microseconds["BM_PrefoldedFloor" + suffix];
            const double unindexed = m_microseconds["BM_SettingsSearchUnindexed" + suffix];
            const double ratio = floor > 0 ? search / floor : 0;
            worstRatio = std::max(worstRatio, ratio);
            worstMicroseconds = std::max(worstMicroseconds, search);
            std::snprintf(field, sizeof field,
                          " words%d_results=%.0f words%d_us=%.2f words%d_floor_us=%.2f words%d_ratio=%.2f "
                          "words%d_unindexed_us=%.1f",
                          words, m_results["BM_SettingsSearch" + suffix], words, search, words, floor, words, ratio,
                          words, unindexed);
            line += field;
        }
        std::snprintf(field, sizeof field, " worst_ratio=%.2f worst_us=%.2f goal_ratio=2 goal_us=1000", worstRatio,
                      worstMicroseconds);
        std::printf("%s%s\n", line.c_str(), field);
    }

private:
    std::map<std::string, double> m_microseconds;
    std::map<std::string, double> m_results;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
