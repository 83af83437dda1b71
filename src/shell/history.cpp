// CommandHistory: a ring of the last 500 command lines, each slot owning its copy, and
// the file that keeps it from one run to the next.
#include "shell/history.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"

namespace {

std::string history_slots[HISTORY_SLOTS];
int history_last = -1;      // slot of the newest entry; -1 while none was added
int history_used = 0;       // entries held, 0 to 500
bool history_dirty = false; // a line was added since the last clear or load

// Opens with close-on-exec, retrying on EINTR.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    return system_retry([&] { return open(path, flags | O_CLOEXEC, mode); });
}

// Makes the directory and any missing parent, each mode 0700; true when it exists.
bool make_directories(const std::string& directory) {
    if (directory.empty())
        return false;
    struct stat st;
    if (stat(directory.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = directory.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_directories(directory.substr(0, slash)))
        return false;
    return mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

// The value of an environment variable, empty when unset.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

void history_clear() {
    for (std::string& slot : history_slots) {
        slot.clear();
        slot.shrink_to_fit();
    }
    history_last = -1;
    history_used = 0;
    history_dirty = false;
}

void add_history(const std::string& line) {
    history_last = (history_last + 1) % HISTORY_SLOTS;
    if (history_used < HISTORY_SLOTS)
        history_used++;
    history_slots[history_last] = line;
    history_dirty = true;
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
    if (path.empty())
        return -1;
    int fd = open_retrying(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        system_close(&fd);
        return -1;
    }
    // Only the end of a long file can reach the ring: 500 of the longest lines kept.
    off_t limit = static_cast<off_t>(HISTORY_SLOTS) * static_cast<off_t>(max_bytes + 1);
    off_t start = st.st_size > limit ? st.st_size - limit : 0;
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size - start));
    std::unique_ptr<char[]> buffer(new char[65536]);
    off_t at = start;
    for (;;) {
        ssize_t n = system_retry([&] { return pread(fd, buffer.get(), 65536, at); });
        if (n < 0) {
            system_close(&fd);
            return -1;
        }
        if (n == 0 || text.size() >= static_cast<size_t>(limit))
            break;
        text.append(buffer.get(), static_cast<size_t>(n));
        at += n;
    }
    system_close(&fd);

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
            add_history(line);
        position = newline + 1;
    }
    history_dirty = false;
    return 0;
}

bool history_changed() {
    return history_dirty;
}

int history_save(const std::string& path, size_t max_bytes) {
    size_t slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos || slash == 0)
        return -1;
    std::string directory = path.substr(0, slash);
    if (!make_directories(directory))
        return -1;

    std::string text;
    for (int age = history_used - 1; age >= 0; age--) {
        const std::string& line = history_entry(age);
        if (!history_line_storable(line, max_bytes))
            continue;
        text += line;
        text += '\n';
    }

    std::string temporary = path + ".XXXXXX";
    int fd = system_retry([&] { return mkostemp(temporary.data(), O_CLOEXEC); });
    if (fd < 0)
        return -1;
    bool written = fchmod(fd, 0600) == 0 && system_write_all(fd, text.data(), text.size()) == 0;
    if (written && system_retry([&] { return fsync(fd); }) != 0)
        written = false;
    if (system_close(&fd) != 0)
        written = false;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return -1;
    }
    // The rename itself reaches the disk with the directory.
    int directory_fd = open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory_fd >= 0) {
        system_retry([&] { return fsync(directory_fd); });
        system_close(&directory_fd);
    }
    history_dirty = false;
    return 0;
}
