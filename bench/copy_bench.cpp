// Copying a large file and a tree of small files with the file services, beside cp on the
// same file system. Small sizes by default; QZ_BENCH_FULL=1 copies 1 GiB and 10,000 files.
// QZ_BENCH_DIR chooses where the data is made (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "bench_files.h"
#include "platform/copy.h"
#include "platform/files.h"

namespace {

uint64_t file_bytes() {
    return bench_full_size() ? (1ull << 30) : (64ull << 20);
}
int tree_files() {
    return bench_full_size() ? 10000 : 500;
}

// The bench's own directory with the source data, made once per run.
struct BenchData {
    std::string root;
    std::string big;       // one large file of varied bytes
    std::string tree;      // directories of small files
    std::string attr_tree; // the same, each file with an extended attribute, every fourth
                           // with an ACL as well
};

// A small access ACL as the system keeps it in its attribute: the owner, the user 65534,
// the owning group, the mask and the others.
std::string acl_value() {
    std::string value;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            value += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        put32(tag | (static_cast<uint32_t>(perm) << 16));
        put32(id);
    };
    put32(2); // the version of the format
    entry(0x01, 6, 0xffffffff);
    entry(0x02, 4, 65534);
    entry(0x04, 4, 0xffffffff);
    entry(0x10, 4, 0xffffffff);
    entry(0x20, 4, 0xffffffff);
    return value;
}

// Makes the tree of small files under root; with attributes on its files or without.
void make_tree(const std::string& root, bool attributes) {
    mkdir(root.c_str(), 0755);
    std::string acl = acl_value();
    for (int i = 0; i < tree_files(); i++) {
        std::string sub = root + "/d" + std::to_string(i / 100);
        if (i % 100 == 0)
            mkdir(sub.c_str(), 0755);
        std::string name = sub + "/file" + std::to_string(i) + ".txt";
        int file = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string text(100 + i % 3000, static_cast<char>('a' + i % 26));
        if (write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            abort();
        if (attributes) {
            std::string origin = "scanner " + std::to_string(i);
            if (fsetxattr(file, "user.origin", origin.data(), origin.size(), 0) != 0)
                abort();
            if (i % 4 == 0 &&
                fsetxattr(file, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
                abort();
        }
        close(file);
    }
}

void write_bytes(int fd, uint64_t total) {
    std::string block(1 << 20, 0);
    uint32_t state = 12345;
    for (char& c : block) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    for (uint64_t done = 0; done < total; done += block.size()) {
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            abort();
    }
}

// Removes what a run made; the benchmarks call it outside their timing.
void remove_path(const std::string& path) {
    std::string parent = path.substr(0, path.rfind('/'));
    int fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    copy_remove_tree(fd, path.substr(path.rfind('/') + 1));
    close(fd);
}

const BenchData& bench_data() {
    static BenchData data;
    if (!data.root.empty())
        return data;
    const char* base = getenv("QZ_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qz-copy-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        abort();
    data.root = pattern;
    data.big = data.root + "/big";
    int fd = open(data.big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    write_bytes(fd, file_bytes());
    close(fd);
    data.tree = data.root + "/tree";
    make_tree(data.tree, false);
    data.attr_tree = data.root + "/attr-tree";
    make_tree(data.attr_tree, true);
    sync();
    atexit([] { remove_path(data.root); });
    return data;
}

void BM_CopyFileQz(benchmark::State& state) {
    const BenchData& data = bench_data();
    std::string destination = data.root + "/big-qz";
    for (auto _ : state) {
        if (files_copy(data.big, destination, 0) != RC_OK)
            state.SkipWithError("copy failed");
        state.PauseTiming();
        remove_path(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes()));
}

void BM_CopyFileCp(benchmark::State& state) {
    const BenchData& data = bench_data();
    std::string destination = data.root + "/big-cp";
    for (auto _ : state) {
        bench_run_cp("", data.big, destination);
        state.PauseTiming();
        remove_path(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes()));
}

// The tree copied by the engine; argument 1 copies the tree whose files have attributes.
void BM_CopyTreeQz(benchmark::State& state) {
    const BenchData& data = bench_data();
    std::string destination = data.root + "/tree-qz";
    const std::string& source = state.range(0) ? data.attr_tree : data.tree;
    for (auto _ : state) {
        if (files_copy(source, destination, 0) != RC_OK)
            state.SkipWithError("copy failed");
        state.PauseTiming();
        remove_path(destination);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * tree_files());
}

void BM_CopyTreeCp(benchmark::State& state) {
    const BenchData& data = bench_data();
    std::string destination = data.root + "/tree-cp";
    const std::string& source = state.range(0) ? data.attr_tree : data.tree;
    for (auto _ : state) {
        bench_run_cp("-a", source, destination);
        state.PauseTiming();
        remove_path(destination);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * tree_files());
}

// A move across file systems is a copy then a removal; this measures the stepwise engine
// alone with a step count, as a progress display would drive it.
void BM_CopyFileSteps(benchmark::State& state) {
    const BenchData& data = bench_data();
    std::string destination = data.root + "/big-steps";
    int64_t steps = 0;
    for (auto _ : state) {
        CopyJob* job = nullptr;
        int rc = copy_begin(data.big, destination, 0, &job);
        while (rc == COPY_IN_PROGRESS) {
            rc = copy_step(job);
            steps++;
        }
        copy_end(job);
        state.PauseTiming();
        remove_path(destination);
        state.ResumeTiming();
    }
    state.counters["steps"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes()));
}

// A tree moved to another file system and back (QZ_BENCH_OTHER_DIR, default /dev/shm): each
// way the whole copy, then the source removed entry by entry where it is still what was
// copied.
void BM_MoveTreeAcross(benchmark::State& state) {
    const BenchData& data = bench_data();
    const char* other_base = getenv("QZ_BENCH_OTHER_DIR");
    std::string other = std::string(other_base != nullptr ? other_base : "/dev/shm") +
                        "/qz-move-bench-" + std::to_string(getpid());
    std::string here = data.root + "/move-tree";
    struct stat here_st, other_st;
    if (mkdir(other.c_str(), 0755) != 0 || files_copy(data.tree, here, 0) != RC_OK ||
        stat(data.root.c_str(), &here_st) != 0 || stat(other.c_str(), &other_st) != 0 ||
        here_st.st_dev == other_st.st_dev) {
        state.SkipWithError("no other file system to move to");
        remove_path(here);
        rmdir(other.c_str());
        return;
    }
    std::string there = other + "/move-tree";
    for (auto _ : state) {
        if (files_move(here, there, 0) != RC_OK || files_move(there, here, 0) != RC_OK)
            state.SkipWithError("move failed");
    }
    remove_path(here);
    remove_path(there);
    rmdir(other.c_str());
    state.SetItemsProcessed(state.iterations() * 2 * tree_files());
}

} // namespace

BENCHMARK(BM_CopyFileQz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFileCp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyTreeQz)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyTreeCp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFileSteps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveTreeAcross)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
