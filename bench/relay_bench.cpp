// The relay between the terminal and a child program, measured on the real qz in a
// pseudo-terminal whose output the bench reads and drops: a child writing 100 MB through
// qz beside the same child writing straight into a pseudo-terminal, the round trip of a
// key through qz to a child and back, and the time from a child's end to the panels.
// QZ_BENCH_RELAY_MB sets the flood's size (default 100).
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_process.h"
#include "platform/child.h"

namespace {

using Clock = std::chrono::steady_clock;

// A text of plain lines, as a build log or a listing would be.
std::string flood_command() {
    const char* size = getenv("QZ_BENCH_RELAY_MB");
    long megabytes = size != nullptr ? atol(size) : 100;
    if (megabytes < 1)
        megabytes = 1;
    return "yes 'The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJ' | head -c " +
           std::to_string(megabytes * 1000000);
}

long flood_bytes() {
    const char* size = getenv("QZ_BENCH_RELAY_MB");
    long megabytes = size != nullptr ? atol(size) : 100;
    return (megabytes < 1 ? 1 : megabytes) * 1000000;
}

// A program on a pseudo-terminal, and what the bench has read from it.
struct Terminal {
    ChildProcess child;
    std::string carry; // the last bytes read, so a marker cut between reads is still seen
    uint64_t bytes = 0;
};

bool start_on_terminal(Terminal* terminal, const std::vector<std::string>& argv,
                       const std::string& directory) {
    if (child_open(&terminal->child, nullptr, 80, 25) != 0)
        return false;
    return child_start(&terminal->child, argv, directory) == 0;
}

// Reads and drops output until the marker has come (true) or the program's terminal
// closed or the wait ran out (false).
bool read_until(Terminal* terminal, const std::string& marker, int timeout_ms = 120000) {
    static char buffer[1 << 16];
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        struct pollfd fd = {terminal->child.master, POLLIN, 0};
        int ready = poll(&fd, 1, 1000);
        if (ready == 0 && Clock::now() > deadline)
            return false;
        if (ready <= 0)
            continue;
        ssize_t n = read(terminal->child.master, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        terminal->bytes += static_cast<uint64_t>(n);
        if (marker.empty())
            continue;
        terminal->carry.append(buffer, static_cast<size_t>(n));
        if (terminal->carry.find(marker) != std::string::npos) {
            terminal->carry.clear();
            return true;
        }
        if (terminal->carry.size() > marker.size())
            terminal->carry.erase(0, terminal->carry.size() - marker.size());
    }
}

void send(Terminal* terminal, const std::string& bytes) {
    if (write(terminal->child.master, bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size()))
        abort();
}

// The qz under test in a directory of its own, with no settings file and /bin/sh.
struct Qz {
    Terminal terminal;
    std::string directory;
    bool started = false;
};

Qz& qz() {
    static Qz instance;
    if (!instance.started) {
        char pattern[] = "/tmp/qz-relay-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        instance.directory = pattern;
        setenv("XDG_CONFIG_HOME", instance.directory.c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("TERM", "xterm-256color", 1);
        unsetenv("QZ_DRIVES");
        if (!start_on_terminal(&instance.terminal, {QZ_BINARY}, instance.directory) ||
            !read_until(&instance.terminal, "RenMov"))
            abort();
        instance.started = true;
    }
    return instance;
}

// Types a command line and Enter; returns once the echo line has come out (the typed
// characters are drawn one cell at a time, so only the echo shows the line whole).
void type_command(Qz& q, const std::string& command) {
    send(&q.terminal, command + "\r");
    if (!read_until(&q.terminal, ">" + command + "\r\n"))
        abort();
}

double direct_bytes_per_second = 0;

// The peak resident size of a running process (VmHWM), in KB.
double peak_rss_kb(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr)
        return 0;
    char line[256];
    double kb = 0;
    while (fgets(line, sizeof line, file) != nullptr) {
        if (strncmp(line, "VmHWM:", 6) == 0)
            kb = atof(line + 6);
    }
    fclose(file);
    return kb;
}

// The same child straight on a pseudo-terminal, read by the bench: the ceiling.
void BM_FloodStraightIntoPty(benchmark::State& state) {
    std::string command = flood_command();
    for (auto _ : state) {
        Terminal terminal;
        Clock::time_point start = Clock::now();
        if (!start_on_terminal(&terminal, {"/bin/sh", "-c", command}, "/"))
            abort();
        read_until(&terminal, ""); // to the end of its output
        child_wait(&terminal.child);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        child_close(&terminal.child);
        if (terminal.bytes < static_cast<uint64_t>(flood_bytes()))
            state.SkipWithError("output lost on the direct path");
        direct_bytes_per_second = static_cast<double>(terminal.bytes) / seconds;
    }
    state.SetBytesProcessed(state.iterations() * flood_bytes());
}
BENCHMARK(BM_FloodStraightIntoPty)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The child run by qz: its output relayed to the terminal and fed to the screen model.
void BM_FloodThroughQz(benchmark::State& state) {
    Qz& q = qz();
    std::string script = q.directory + "/flood.sh";
    FILE* file = fopen(script.c_str(), "w");
    if (file == nullptr)
        abort();
    fprintf(file, "%s\n", flood_command().c_str());
    fclose(file);
    double total_seconds = 0;
    for (auto _ : state) {
        type_command(q, "sh flood.sh");
        Clock::time_point start = Clock::now();
        uint64_t before = q.terminal.bytes;
        // The key bar is drawn again only once the panels are back.
        if (!read_until(&q.terminal, "RenMov"))
            abort();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total_seconds += seconds;
        if (q.terminal.bytes - before < static_cast<uint64_t>(flood_bytes()))
            state.SkipWithError("output lost through the relay");
    }
    state.SetBytesProcessed(state.iterations() * flood_bytes());
    state.counters["qz_peak_rss_kb"] = peak_rss_kb(bench_program_pid(q.terminal.child.pid));
    if (direct_bytes_per_second > 0 && total_seconds > 0) {
        double relay = static_cast<double>(state.iterations()) * flood_bytes() / total_seconds;
        state.counters["of_direct"] = relay / direct_bytes_per_second;
    }
}
BENCHMARK(BM_FloodThroughQz)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One key to a child that echoes it at once (cat on a terminal without line editing)
// and back; Ctrl-C still ends it.
constexpr const char ECHO_CHILD[] = "stty -icanon -echo; echo ready; cat";

void key_round_trips(benchmark::State& state, Terminal* terminal) {
    for (auto _ : state) {
        send(terminal, "k");
        if (!read_until(terminal, "k", 10000))
            abort();
    }
}

void BM_KeyStraightToChild(benchmark::State& state) {
    Terminal terminal;
    if (!start_on_terminal(&terminal, {"/bin/sh", "-c", ECHO_CHILD}, "/") ||
        !read_until(&terminal, "ready"))
        abort();
    key_round_trips(state, &terminal);
    send(&terminal, "\x03");
    child_wait(&terminal.child);
    child_close(&terminal.child);
}
BENCHMARK(BM_KeyStraightToChild)->Unit(benchmark::kMicrosecond);

void BM_KeyThroughQz(benchmark::State& state) {
    Qz& q = qz();
    type_command(q, ECHO_CHILD);
    if (!read_until(&q.terminal, "ready"))
        abort();
    key_round_trips(state, &q.terminal);
    send(&q.terminal, "\x03");
    if (!read_until(&q.terminal, "RenMov"))
        abort();
}
BENCHMARK(BM_KeyThroughQz)->Unit(benchmark::kMicrosecond);

// The time from the child's last output to the panels drawn again.
void BM_ChildEndToPanels(benchmark::State& state) {
    Qz& q = qz();
    for (auto _ : state) {
        type_command(q, "printf child-ends-here");
        if (!read_until(&q.terminal, "child-ends-here"))
            abort();
        Clock::time_point start = Clock::now();
        if (!read_until(&q.terminal, "RenMov"))
            abort();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_ChildEndToPanels)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
