// CommandHistory: a ring of the last 500 command lines, each slot owning its copy, and
// the file that keeps it from one run to the next.
#include "shell/history.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/state_file.h"
#include "platform/system.h"

namespace {

std::string history_slots[HISTORY_SLOTS];
int history_last = -1; // slot of the newest entry; -1 while none was added
int history_used = 0;  // entries held, 0 to 500
int history_added = 0; // lines added since the last clear, load or save, 0 to 500

// Opens with close-on-exec, retrying on EINTR.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    return system_retry([&] { return open(path, flags | O_CLOEXEC, mode); });
}

// The value of an environment variable, empty when unset.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Reads the lines of a history file, oldest first: those history_line_storable refuses are
// skipped, and no more of a long file is read than 500 such lines can take, of which the
// last 500 are given. Returns 0, or -1 when the file is missing or cannot be read.
int read_history_lines(const std::string& path, size_t max_bytes, std::vector<std::string>* lines) {
    lines->clear();
    if (path.empty())
        return -1;
    SystemFd fd(open_retrying(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // Only the end of a long file can reach the ring: 500 of the longest lines kept.
    off_t limit = static_cast<off_t>(HISTORY_SLOTS) * static_cast<off_t>(max_bytes + 1);
    off_t start = st.st_size > limit ? st.st_size - limit : 0;
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size - start));
    std::unique_ptr<char[]> buffer(new char[65536]);
    off_t at = start;
    for (;;) {
        ssize_t n = system_retry([&] { return pread(fd.get(), buffer.get(), 65536, at); });
        if (n < 0)
            return -1;
        if (n == 0 || text.size() >= static_cast<size_t>(limit))
            break;
        text.append(buffer.get(), static_cast<size_t>(n));
        at += n;
    }

    size_t position = 0;
    // Reading from the middle of the file: the first piece is the end of a cut line.
    if (start > 0) {
        size_t newline = text.find('\n');
        position = newline == std::string::npos ? text.size() : newline + 1;
    }
    while (position < text.size()) {
        size_t newline = text.find('\n', position);
        if (newline == std::string::npos)
            newline = text.size(); // a last line without its line end still counts
        std::string line = text.substr(position, newline - position);
        if (history_line_storable(line, max_bytes))
            lines->push_back(std::move(line));
        position = newline + 1;
    }
    if (lines->size() > HISTORY_SLOTS)
        lines->erase(lines->begin(), lines->end() - HISTORY_SLOTS);
    return 0;
}

// The path without the slashes at its end ("/" stays "/").
std::string without_end_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

void history_clear() {
    for (std::string& slot : history_slots) {
        slot.clear();
        slot.shrink_to_fit();
    }
    history_last = -1;
    history_used = 0;
    history_added = 0;
}

void add_history(const std::string& line) {
    history_last = (history_last + 1) % HISTORY_SLOTS;
    if (history_used < HISTORY_SLOTS)
        history_used++;
    history_slots[history_last] = line;
    if (history_added < HISTORY_SLOTS)
        history_added++;
}

int history_count() {
    return history_used;
}

const std::string& history_entry(int age) {
    static const std::string none;
    if (age < 0 || age >= history_used)
        return none;
    int slot = history_last - age;
    if (slot < 0)
        slot += HISTORY_SLOTS;
    return history_slots[slot];
}

std::string history_file_path() {
    std::string state = environment("XDG_STATE_HOME");
    if (state.empty() || state[0] != '/') {
        std::string home = environment("HOME");
        if (home.empty() || home[0] != '/')
            return std::string();
        state = home + "/.local/state";
    }
    return state + "/qz/history";
}

std::string history_state_base() {
    std::string home = without_end_slashes(environment("HOME"));
    if (!home.empty() && home[0] != '/')
        home.clear();
    std::string state = without_end_slashes(environment("XDG_STATE_HOME"));
    if (state.empty() || state[0] != '/')
        return home;
    if (!home.empty() && (home == "/" || state == home || state.starts_with(home + "/")))
        return home;
    // A state directory of its own elsewhere may be made, but not the path that leads to it.
    std::string parent;
    system_split_path(state, &parent, nullptr);
    return parent;
}

bool history_line_storable(const std::string& line, size_t max_bytes) {
    if (line.size() > max_bytes)
        return false;
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < line.size()) {
            unsigned char next = static_cast<unsigned char>(line[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return false;
        }
    }
    return true;
}

int history_load(const std::string& path, size_t max_bytes) {
    history_clear();
    std::vector<std::string> lines;
    if (read_history_lines(path, max_bytes, &lines) != 0)
        return -1;
    for (const std::string& line : lines)
        add_history(line);
    history_added = 0;
    return 0;
}

bool history_changed() {
    return history_added > 0;
}

std::vector<std::string> history_merge(const std::vector<std::string>& file_lines,
                                       const std::vector<std::string>& run_lines) {
    size_t total = file_lines.size() + run_lines.size();
    size_t skip = total > HISTORY_SLOTS ? total - HISTORY_SLOTS : 0;
    std::vector<std::string> merged;
    merged.reserve(total - skip);
    for (size_t i = skip; i < file_lines.size(); i++)
        merged.push_back(file_lines[i]);
    size_t run_skip = skip > file_lines.size() ? skip - file_lines.size() : 0;
    for (size_t i = run_skip; i < run_lines.size(); i++)
        merged.push_back(run_lines[i]);
    return merged;
}

int history_save(const std::string& path, const std::string& base, size_t max_bytes) {
    if (path.empty())
        return -1;
    if (!base.empty()) {
        std::string directory;
        system_split_path(path, &directory, nullptr);
        std::string relative;
        if (base == "/" && directory[0] == '/')
            relative = directory.substr(1);
        else if (directory == base)
            relative.clear();
        else if (directory.starts_with(base + "/"))
            relative = directory.substr(base.size() + 1);
        else
            return -1;
        if (!state_file_make_dirs(base, relative).ok())
            return -1;
    }

    // Another qz may have saved since this one loaded: its lines are read again under the
    // lock, and this run's own lines go after them.
    StateFileLock lock = state_file_lock(path);
    if (!lock.result.ok())
        return -1;
    std::vector<std::string> file_lines;
    struct stat st;
    // Only a regular file is read: a link to /dev/null keeps no history, and a pipe is
    // never waited for.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        read_history_lines(path, max_bytes, &file_lines) != 0)
        return -1;
    std::vector<std::string> run_lines;
    for (int age = history_added - 1; age >= 0; age--) {
        const std::string& line = history_entry(age);
        if (history_line_storable(line, max_bytes))
            run_lines.push_back(line);
    }

    std::string text;
    for (const std::string& line : history_merge(file_lines, run_lines)) {
        text += line;
        text += '\n';
    }
    if (!state_file_write(path, text).ok())
        return -1;
    history_added = 0;
    return 0;
}
