// Benchmark main: an event loop for the client and servers the benchmarks run (with
// KELVANE_BENCH_GUI, a widgets application on the offscreen platform unless one is chosen), then
// every benchmark the command line selects.
#ifdef KELVANE_BENCH_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
#ifdef KELVANE_BENCH_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
