// The main of a benchmark program over widgets: one QApplication (offscreen unless
// QT_QPA_PLATFORM names a platform) around the benchmarks; atEnd runs after them, while the
// application still exists (what holds widgets ends there). Main thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <functional>

namespace bench {

inline int RunQtBenchmarks(int argc, char** argv, const std::function<void()>& atEnd = nullptr) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atEnd) atEnd();
    return 0;
}

}  // namespace bench
