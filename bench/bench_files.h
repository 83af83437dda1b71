// What the benchmarks of files share: the sizes they work at (small by default, so that a
// plain run is quick; QZ_BENCH_FULL=1 asks for the full sizes their notes quote), and cp
// run beside them as the yardstick.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

inline bool bench_full_size() {
    const char* full = std::getenv("QZ_BENCH_FULL");
    return full != nullptr && full[0] == '1';
}

// Runs cp with an option ("" for none), the source and the destination, and waits for it;
// a cp that fails ends the run.
inline void bench_run_cp(const std::string& option, const std::string& source,
                         const std::string& destination) {
    std::string cp = "cp", opt = option, from = source, to = destination;
    std::vector<char*> argv = {cp.data()};
    if (!opt.empty())
        argv.push_back(opt.data());
    argv.push_back(from.data());
    argv.push_back(to.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        abort();
    int status;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        abort();
}
