// qz runs as a small parent that the shell waits for and the program beneath it; what the
// benchmarks measure of a running qz (its resident size) is the program's.
#pragma once

#include <fstream>
#include <string>

#include <sys/types.h>

// The program under a started qz: the child of the process started, or that process
// itself when it has none.
inline pid_t bench_program_pid(pid_t started) {
    std::string self = std::to_string(started);
    std::ifstream children("/proc/" + self + "/task/" + self + "/children");
    long child = 0;
    if (children >> child && child > 0)
        return static_cast<pid_t>(child);
    return started;
}
