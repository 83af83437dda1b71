// wildcard_match against the plain recursive matcher on patterns with many stars and
// names that almost match: the recursive one grows with the number of ways to split the
// name among the stars, wildcard_match with pattern length times name length.
#include <string>

#include <benchmark/benchmark.h>

#include "fileops/wildcard.h"
#include "support/recursive_match.h"

namespace {

// "*a*a...*b" with `stars` stars against `length` a's followed by "c": never matches.
std::string star_pattern(int stars) {
    std::string pattern;
    for (int i = 0; i < stars; i++)
        pattern += i + 1 < stars ? "*a" : "*b";
    return pattern;
}

void BM_WildcardMatch(benchmark::State& state) {
    std::string pattern = star_pattern(static_cast<int>(state.range(0)));
    std::string name(static_cast<size_t>(state.range(1)), 'a');
    name += 'c';
    for (auto _ : state)
        benchmark::DoNotOptimize(wildcard_match(pattern, name));
}

void BM_RecursiveMatch(benchmark::State& state) {
    std::string pattern = star_pattern(static_cast<int>(state.range(0)));
    std::string name(static_cast<size_t>(state.range(1)), 'a');
    name += 'c';
    for (auto _ : state)
        benchmark::DoNotOptimize(recursive_match(pattern.c_str(), name.c_str()));
}

// Typical selections: a few hundred names of ordinary length against "*.txt".
void BM_WildcardTypical(benchmark::State& state) {
    std::string name = "a-rather-ordinary-file-name.txt";
    for (auto _ : state)
        benchmark::DoNotOptimize(wildcard_match("*.txt", name));
}

void BM_RecursiveTypical(benchmark::State& state) {
    std::string name = "a-rather-ordinary-file-name.txt";
    for (auto _ : state)
        benchmark::DoNotOptimize(recursive_match("*.txt", name.c_str()));
}

} // namespace

// {stars, name length}: the recursive matcher only where it finishes in reasonable time.
BENCHMARK(BM_WildcardMatch)->Args({3, 64})->Args({5, 64})->Args({9, 64})->Args({9, 254});
BENCHMARK(BM_RecursiveMatch)->Args({3, 64})->Args({4, 64})->Args({5, 64})->Args({6, 64});
BENCHMARK(BM_WildcardTypical);
BENCHMARK(BM_RecursiveTypical);

BENCHMARK_MAIN();
