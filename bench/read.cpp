// tolvan_bench_read: what reading costs the all-layers helper, which reads
// the level and its tileset afresh for each layer it draws.
//
//   tolvan_bench_read <level> <runs>
//
// Reads the level (read_level_stage) and then its tileset for layer 1
// (read_tileset_stage) |runs| times, each into a run of its own, and
// prints "<level seconds> <tileset seconds>": the median wall time of one
// reading of each. Messages go nowhere. A reading that fails gives status
// 1, with its outcome on standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run/stages.h"

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::atoi(argv[2]) < 1) {
        std::fputs("usage: tolvan_bench_read <level> <runs>\n", stderr);
        return 2;
    }
    std::vector<double> level;
    std::vector<double> tileset;
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
        Run run;
        run.sink = null_sink();
        const auto start = Clock::now();
        Outcome outcome = read_level_stage(run, argv[1], false);
        const auto read = Clock::now();
        if (outcome == Outcome::done)
            outcome = read_tileset_stage(run, argv[1], 1, false);
        const auto end = Clock::now();
        if (outcome != Outcome::done) {
            std::fprintf(stderr, "reading failed: %s\n", outcome_name(outcome));
            return 1;
        }
        level.push_back(std::chrono::duration<double>(read - start).count());
        tileset.push_back(std::chrono::duration<double>(end - read).count());
    }
    std::printf("%.6f %.6f\n", median(level), median(tileset));
    return 0;
}
