// How often a benchmark runs. With TALDO_BENCH_QUICK set (and not "0") every benchmark runs once,
// one iteration of one repetition and rounds of one: the test script runs each program so to see
// that it runs whole and ends with 0; its figures mean nothing then.
// Thread: any (reads the environment).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace bench {

inline bool Quick() {
    const char* quick = std::getenv("TALDO_BENCH_QUICK");
    return quick && *quick && std::strcmp(quick, "0") != 0;
}

// n, or 1 in a quick run: rounds that a benchmark counts itself.
inline int Rounds(int n) {
    return Quick() ? 1 : n;
}

// For Apply, last in the chain: n repetitions (their iterations as set before), or one
// iteration once in a quick run.
template <int N>
void Runs(benchmark::internal::Benchmark* b) {
    if (Quick())
        b->Iterations(1)->Repetitions(1);
    else
        b->Repetitions(N);
}

}  // namespace bench
