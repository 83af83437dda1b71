// The search: a walk of the tree by directory descriptors (a link is entered only when
// asked, a directory never twice), names matched against the patterns, contents read in
// blocks with the last line carried over, on a thread of the worker.
#include "fileops/find.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "fileops/wildcard.h"
#include "platform/worker.h"

struct FindMatcher {
    std::string text;
    bool plain = false;   // plain text with case: looked for with memmem
    bool literal = false; // plain text, with case or without
    pcre2_code* code = nullptr;
    ~FindMatcher() { pcre2_code_free(code); }
};

namespace {

// How often the view is told of progress at most.
constexpr int64_t POST_MS = 50;
// What getdents64 is asked for at a time.
constexpr size_t DIRENT_BUFFER = 64 * 1024;

int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Where the text is in bytes[0, length): 1 with the match's start and end, 0 where it is not
// there, -1 where the expression gave up (a limit of the library's reached).
int matcher_find(const FindMatcher& matcher, pcre2_match_data* data, const char* bytes,
                 size_t length, bool at_line_start, bool at_end, size_t* start, size_t* end) {
    if (matcher.plain) {
        const void* at = memmem(bytes, length, matcher.text.data(), matcher.text.size());
        if (at == nullptr)
            return 0;
        *start = static_cast<size_t>(static_cast<const char*>(at) - bytes);
        *end = *start + matcher.text.size();
        return 1;
    }
    uint32_t options = (at_line_start ? 0 : PCRE2_NOTBOL) | (at_end ? 0 : PCRE2_NOTEOL);
    const int rc = pcre2_match(matcher.code, reinterpret_cast<PCRE2_SPTR>(bytes), length, 0,
                               options, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH)
        return 0;
    if (rc < 0)
        return -1;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    *start = ovector[0];
    *end = ovector[1] < ovector[0] ? ovector[0] : ovector[1];
    return 1;
}

// The line around a match at start in bytes[0, length), cut to FIND_LINE_KEPT bytes; a
// match far into a long line is shown with a little of what comes before it. A line that
// goes on past the bytes read is completed from the file (fd), as far as is kept.
std::string matching_line(int fd, const char* bytes, size_t length, size_t start, bool at_end) {
    const void* before = start == 0 ? nullptr : memrchr(bytes, '\n', start);
    size_t from =
        before == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(before) - bytes) + 1;
    if (start - from > FIND_LINE_KEPT / 2)
        from = start - FIND_LINE_KEPT / 4;
    const void* after = memchr(bytes + start, '\n', length - start);
    size_t to =
        after == nullptr ? length : static_cast<size_t>(static_cast<const char*>(after) - bytes);
    to = std::min(to, from + FIND_LINE_KEPT);
    std::string line(bytes + from, to - from);
    if (after == nullptr && !at_end && line.size() < FIND_LINE_KEPT) {
        char more[FIND_LINE_KEPT];
        const ssize_t n =
            system_retry([&] { return read(fd, more, FIND_LINE_KEPT - line.size()); });
        if (n > 0) {
            const void* end = memchr(more, '\n', static_cast<size_t>(n));
            line.append(more, end == nullptr
                                  ? static_cast<size_t>(n)
                                  : static_cast<size_t>(static_cast<const char*>(end) - more));
        }
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool same_contents_time(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// One directory open on the walk, with the names of its subdirectories still to enter.
struct Frame {
    SystemFd fd;
    std::string path; // from the start ("" for the start itself)
    std::vector<std::string> subdirectories;
    size_t next = 0;
};

std::string joined(const std::string& directory, const char* name) {
    return directory.empty() ? std::string(name) : directory + "/" + name;
}

// The walk's bookkeeping on its thread.
struct Walk {
    FindJob* job = nullptr;
    std::shared_ptr<FindMatcher> matcher;
    dev_t start_device = 0;
    std::set<std::pair<dev_t, ino_t>> entered;
    int64_t posted_ms = 0;
    std::unique_ptr<char[]> dirents;
};

void post(Walk& walk, bool force) {
    const int64_t now = now_ms();
    if (!force && now - walk.posted_ms < POST_MS)
        return;
    walk.posted_ms = now;
    const uint64_t id = walk.job->id.load();
    if (id != 0)
        worker_post_event(id, WorkEventKind::PROGRESS);
}

void add_problem(Walk& walk, const std::string& path, int error, bool changed) {
    std::lock_guard<std::mutex> hold(walk.job->state.lock);
    walk.job->state.problems.push_back(FindProblem{path.empty() ? std::string(".") : path,
                                                   files_result_from_errno(error), changed});
}

void add_result(Walk& walk, FindResult result) {
    FindState& state = walk.job->state;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        state.results.push_back(std::move(result));
        state.found.store(state.results.size());
    }
    post(walk, state.found.load() == 1);
}

// Looks at each name of the open directory: matches it, searches its contents when asked,
// and keeps the subdirectories to enter. False when the directory could not be read whole.
void read_directory(Walk& walk, Frame* frame) {
    const FindPlan& plan = walk.job->plan;
    FindState& state = walk.job->state;
    for (;;) {
        const ssize_t n = system_retry(
            [&] { return getdents64(frame->fd.get(), walk.dirents.get(), DIRENT_BUFFER); });
        if (n < 0) {
            state.unreadable.fetch_add(1);
            add_problem(walk, frame->path, errno, false);
            return;
        }
        if (n == 0)
            return;
        for (ssize_t at = 0; at < n;) {
            if (state.stop.load(std::memory_order_relaxed))
                return;
            const auto* entry = reinterpret_cast<const dirent64*>(walk.dirents.get() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            if (!plan.hidden && name[0] == '.')
                continue;
            unsigned char type = entry->d_type;
            struct stat st {};
            if (type == DT_UNKNOWN || (type == DT_LNK && plan.follow_links)) {
                const int flags = type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW;
                if (fstatat(frame->fd.get(), name, &st, flags) == 0)
                    type = S_ISDIR(st.st_mode)   ? DT_DIR
                           : S_ISREG(st.st_mode) ? DT_REG
                           : S_ISLNK(st.st_mode) ? DT_LNK
                                                 : DT_UNKNOWN;
                else if (type == DT_UNKNOWN)
                    continue; // gone since it was listed
            }
            const bool directory = type == DT_DIR;
            if (!directory)
                state.files.fetch_add(1, std::memory_order_relaxed);
            if (directory && plan.subdirectories)
                frame->subdirectories.emplace_back(name);
            if (!find_names_match(plan.names, name, plan.names_with_case))
                continue;
            const std::string path = joined(frame->path, name);
            if (walk.matcher == nullptr) {
                add_result(walk, FindResult{path, directory, false, std::string()});
                continue;
            }
            if (type != DT_REG)
                continue;
            FindContent content =
                find_in_file(frame->fd.get(), name, *walk.matcher, plan.block_size,
                             plan.follow_links, plan.after_block, path, &state.stop);
            if (content.changed || content.gave_up || !content.result.ok()) {
                std::lock_guard<std::mutex> hold(state.lock);
                state.problems.push_back(
                    FindProblem{path, content.result, content.changed, content.gave_up});
            } else if (content.matched) {
                add_result(walk, FindResult{path, false, content.binary, std::move(content.line)});
            }
        }
        post(walk, false);
    }
}

// Opens a subdirectory of the frame's to enter it, or leaves it (another file system, a
// directory entered before, one that cannot be opened: counted and listed).
bool enter(Walk& walk, Frame& parent, const std::string& name, Frame* child) {
    const FindPlan& plan = walk.job->plan;
    FindState& state = walk.job->state;
    child->path = joined(parent.path, name.c_str());
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (plan.follow_links ? 0 : O_NOFOLLOW);
    child->fd.reset(system_retry([&] { return openat(parent.fd.get(), name.c_str(), flags); }));
    struct stat st {};
    if (!child->fd.valid() || fstat(child->fd.get(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return false; // gone since it was listed
        state.unreadable.fetch_add(1);
        add_problem(walk, child->path, error, false);
        return false;
    }
    if (!plan.other_file_systems && st.st_dev != walk.start_device)
        return false;
    if (!walk.entered.insert({st.st_dev, st.st_ino}).second)
        return false; // a loop of links, or the same directory reached twice
    return true;
}

} // namespace

bool find_names_match(const std::string& patterns, const std::string& name, bool with_case) {
    bool any = false;
    size_t from = 0;
    while (from <= patterns.size()) {
        size_t to = patterns.find(';', from);
        if (to == std::string::npos)
            to = patterns.size();
        size_t first = from;
        size_t last = to;
        while (first < last && (patterns[first] == ' ' || patterns[first] == '\t'))
            ++first;
        while (last > first && (patterns[last - 1] == ' ' || patterns[last - 1] == '\t'))
            --last;
        if (last > first) {
            any = true;
            if (wildcard_match(patterns.substr(first, last - first), name, with_case))
                return true;
        }
        from = to + 1;
    }
    return !any;
}

std::shared_ptr<FindMatcher> find_matcher_new(const std::string& text, bool regex, bool with_case,
                                              std::string* error) {
    auto matcher = std::make_shared<FindMatcher>();
    matcher->text = text;
    matcher->literal = !regex;
    if (!regex && with_case) {
        matcher->plain = true;
        return matcher;
    }
    // Letters of any script are folded (UTF), yet a file need not be valid UTF-8: bytes that
    // are not are matched only by themselves.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    options |= regex ? PCRE2_MULTILINE | PCRE2_UCP : PCRE2_LITERAL;
    if (!with_case)
        options |= PCRE2_CASELESS;
    int code_error = 0;
    PCRE2_SIZE offset = 0;
    matcher->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options,
                                  &code_error, &offset, nullptr);
    if (matcher->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code_error, message, sizeof message);
        if (error != nullptr)
            *error = reinterpret_cast<const char*>(message);
        return nullptr;
    }
    // Compiled to machine code where the library can; interpreted where it cannot.
    pcre2_jit_compile(matcher->code, PCRE2_JIT_COMPLETE);
    return matcher;
}

FindContent find_in_file(int directory_fd, const std::string& name, const FindMatcher& matcher,
                         size_t block_size, bool follow_links,
                         const std::function<void(const std::string&)>& after_block,
                         const std::string& path, const std::atomic<bool>* stop) {
    FindContent content;
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
    SystemFd fd(system_retry([&] { return openat(directory_fd, name.c_str(), flags); }));
    struct stat before {};
    if (!fd.valid() || fstat(fd.get(), &before) != 0) {
        if (errno == ENOENT)
            content.changed = true;
        else
            content.result = files_result_from_errno(errno);
        return content;
    }
    if (!S_ISREG(before.st_mode))
        return content; // replaced since it was listed: nothing to read
    if (block_size == 0)
        block_size = FIND_BLOCK_SIZE;
    // The last line of a block is carried into the next, so that a match across the two is
    // seen whole: all of it (up to FIND_CARRY_MOST) for an expression, which may need the
    // line's start; for plain text only what a match could take (a folded letter may take
    // other bytes than the text's) and a little to show before it.
    const size_t carry_most =
        matcher.literal ? 4 * matcher.text.size() + FIND_LINE_KEPT : FIND_CARRY_MOST;
    // One buffer for the thread, so that a search of many small files allocates once.
    thread_local std::vector<char> own_buffer;
    if (own_buffer.size() < carry_most + block_size)
        own_buffer.resize(carry_most + block_size);
    char* const buffer = own_buffer.data();
    pcre2_match_data* data =
        matcher.plain ? nullptr : pcre2_match_data_create_from_pattern(matcher.code, nullptr);
    size_t kept = 0;
    bool at_line_start = true;
    bool first = true;
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            break;
        const ssize_t n = system_retry([&] { return read(fd.get(), buffer + kept, block_size); });
        if (n < 0) {
            content.result = files_result_from_errno(errno);
            break;
        }
        if (first && memchr(buffer, 0, static_cast<size_t>(n)) != nullptr)
            content.binary = true;
        first = false;
        const size_t length = kept + static_cast<size_t>(n);
        const bool at_end = n == 0;
        // At the end only the carried line is left, already searched but for what needs its
        // end ($): the plain text is not looked for there again.
        if (length > 0 && !(at_end && matcher.plain)) {
            size_t start = 0;
            size_t end = 0;
            const int found =
                matcher_find(matcher, data, buffer, length, at_line_start, at_end, &start, &end);
            if (found < 0) {
                // Not a "no match": the file is listed as not searched.
                content.gave_up = true;
                break;
            }
            if (found > 0) {
                content.matched = true;
                if (!content.binary)
                    content.line = matching_line(fd.get(), buffer, length, start, at_end);
                break;
            }
        }
        if (at_end)
            break;
        if (after_block)
            after_block(path);
        const void* newline = memrchr(buffer, '\n', length);
        size_t from = newline == nullptr
                          ? 0
                          : static_cast<size_t>(static_cast<const char*>(newline) - buffer) + 1;
        if (newline != nullptr)
            at_line_start = true;
        if (length - from > carry_most) {
            from = length - carry_most;
            at_line_start = false;
        }
        kept = length - from;
        memmove(buffer, buffer + from, kept);
    }
    pcre2_match_data_free(data);
    // A file that went (its last link removed, or its name now another file's) or changed
    // while it was read is not reported on what was half read.
    struct stat after {};
    struct stat now {};
    const int link_flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
    if (content.result.ok() && (fstat(fd.get(), &after) != 0 || after.st_nlink == 0 ||
                                !same_contents_time(before, after) ||
                                fstatat(directory_fd, name.c_str(), &now, link_flags) != 0 ||
                                now.st_ino != before.st_ino || now.st_dev != before.st_dev)) {
        content.changed = true;
        content.matched = false;
        content.line.clear();
    }
    return content;
}

void find_run(FindJob* job) {
    Walk walk;
    walk.job = job;
    walk.dirents.reset(new char[DIRENT_BUFFER]);
    FindState& state = job->state;
    std::string error;
    if (!job->plan.text.empty()) {
        walk.matcher = find_matcher_new(job->plan.text, job->plan.text_regex,
                                        job->plan.text_with_case, &error);
        if (walk.matcher == nullptr) { // find_start has said why
            state.done.store(true);
            return;
        }
    }
    std::vector<Frame> stack;
    Frame start;
    // A descriptor of its own for the start, not a dup: a dup shares the reading place of
    // the panel's descriptor, which has read its directory to the end.
    start.fd.reset(system_retry([&] {
        return openat(job->plan.start_dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }));
    struct stat st {};
    if (!start.fd.valid() || fstat(start.fd.get(), &st) != 0) {
        state.unreadable.fetch_add(1);
        add_problem(walk, std::string(), errno, false);
        state.done.store(true);
        return;
    }
    walk.start_device = st.st_dev;
    walk.entered.insert({st.st_dev, st.st_ino});
    state.directories.fetch_add(1);
    stack.push_back(std::move(start));
    read_directory(walk, &stack.back());
    while (!stack.empty() && !state.stop.load()) {
        Frame& top = stack.back();
        if (top.next >= top.subdirectories.size()) {
            stack.pop_back();
            continue;
        }
        const std::string name = top.subdirectories[top.next++];
        Frame child;
        if (!enter(walk, top, name, &child))
            continue;
        state.directories.fetch_add(1);
        {
            std::lock_guard<std::mutex> hold(state.lock);
            state.current = child.path;
        }
        stack.push_back(std::move(child));
        read_directory(walk, &stack.back());
        post(walk, false);
    }
    state.done.store(true);
}

FindHandle find_start(FindPlan plan, std::string* error) {
    if (!plan.text.empty() &&
        find_matcher_new(plan.text, plan.text_regex, plan.text_with_case, error) == nullptr)
        return nullptr;
    auto job = std::make_shared<FindJob>();
    job->plan = std::move(plan);
    WorkHandle call = worker_call([job](WorkJob& work) {
        job->id.store(work.id);
        find_run(job.get());
    });
    job->id.store(call->id);
    if (worker_done(call) && call->error == EAGAIN) {
        std::lock_guard<std::mutex> hold(job->state.lock);
        job->state.problems.push_back(FindProblem{".", files_result_from_errno(EAGAIN), false});
        job->state.done.store(true);
    }
    return job;
}

void find_stop(FindJob* job) {
    job->state.stop.store(true);
}

std::vector<FindResult> find_results(const FindJob& job, size_t from) {
    std::lock_guard<std::mutex> hold(job.state.lock);
    if (from >= job.state.results.size())
        return {};
    return std::vector<FindResult>(job.state.results.begin() + static_cast<long>(from),
                                   job.state.results.end());
}
