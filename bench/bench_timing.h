// Timing shared by the bench programs that print their own figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

// Each figure runs at least this long; --quick lowers it.
inline double benchMinSeconds = 0.4;

// Best time of one call, over repeats filling benchMinSeconds (at least three).
inline double BestSeconds(const std::function<void()>& run)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    for (int reps = 0; reps < 3 || total < benchMinSeconds; reps++) {
        auto start = Clock::now();
        run();
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, s);
        total += s;
    }
    return best;
}
