// Drive letters over the Linux file system: the table of letters and host directories,
// the current drive with a current directory per drive, and the conversions between the
// paths the user sees (C:\home\ann) and host paths (/home/ann).
#include "platform/drives.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/worker.h"

namespace {

constexpr int DRIVE_COUNT = 26;

struct DriveState {
    std::string roots[DRIVE_COUNT];         // host directory of each letter; empty: unmapped
    std::string current_dirs[DRIVE_COUNT];  // "home\ann", empty at the root
    std::string current_hosts[DRIVE_COUNT]; // the same directory as a host path
    int current = 3;                        // 1 for A
};

DriveState drives;

// The index 0 to 25 of a drive letter in either case, or -1.
int letter_index(char letter) {
    if (letter >= 'a' && letter <= 'z')
        return letter - 'a';
    if (letter >= 'A' && letter <= 'Z')
        return letter - 'A';
    return -1;
}

// A host directory without a trailing "/" (except the root itself).
std::string normalize_root(std::string root) {
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// True when host lies at or under root, component by component; rest gets what follows
// root without its leading "/".
bool host_under_root(const std::string& root, const std::string& host, std::string* rest) {
    if (root.empty() || host.empty() || host[0] != '/')
        return false;
    if (root == "/") {
        size_t start = host.find_first_not_of('/');
        *rest = start == std::string::npos ? std::string() : host.substr(start);
        return true;
    }
    if (host.compare(0, root.size(), root) != 0)
        return false;
    if (host.size() > root.size() && host[root.size()] != '/')
        return false;
    size_t start = host.find_first_not_of('/', root.size());
    *rest = start == std::string::npos ? std::string() : host.substr(start);
    return true;
}

// A host path relative part ("home/ann") as the user's directory part ("home\ann").
std::string slashes_to_backslashes(std::string_view rest) {
    std::string out;
    out.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); i++) {
        if (rest[i] == '/') {
            if (!out.empty() && out.back() != '\\')
                out += '\\';
        } else {
            out += rest[i];
        }
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

// Opens one piece of a path relative to a directory descriptor, retrying on EINTR; flags
// O_RDONLY to read the directory, O_PATH to go there only.
int open_relative(int at, const char* piece, int flags) {
    return system_retry([&] { return openat(at, piece, flags | O_DIRECTORY | O_CLOEXEC); });
}

// Opens a host directory, in steps where the path is longer than PATH_MAX.
int open_host(const std::string& host, int flags) {
    if (host.empty() || host[0] != '/') {
        errno = ENOENT;
        return -1;
    }
    if (host.size() < PATH_MAX)
        return open_relative(AT_FDCWD, host.c_str(), flags);
    // Too long for one call: open it in pieces of whole names that each fit, from the
    // root down.
    int fd = open_relative(AT_FDCWD, "/", O_PATH);
    std::string_view rest = std::string_view(host).substr(1);
    while (fd >= 0 && !rest.empty()) {
        std::string piece;
        while (!rest.empty()) {
            size_t end = rest.find('/');
            std::string_view name = rest.substr(0, end);
            if (!piece.empty() && piece.size() + name.size() + 1 >= PATH_MAX / 2)
                break;
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (name.empty())
                continue;
            if (!piece.empty())
                piece += '/';
            piece += name;
        }
        if (piece.empty())
            break;
        int next_fd = open_relative(fd, piece.c_str(), rest.empty() ? flags : O_PATH);
        int saved = errno;
        system_close(&fd);
        errno = saved;
        fd = next_fd;
    }
    return fd;
}

} // namespace

void drives_init() {
    drives = DriveState();
    drives.roots['C' - 'A'].assign(1, '/'); // (assigning a literal trips a gcc 12 -O2 false alarm)
    const char* table = getenv("QZ_DRIVES");
    if (table != nullptr) {
        std::string_view rest(table);
        while (!rest.empty()) {
            size_t end = rest.find(';');
            std::string_view item = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (item.size() < 3 || item[1] != '=' || letter_index(item[0]) < 0)
                continue;
            std::string root = normalize_root(std::string(item.substr(2)));
            if (root.empty() || root[0] != '/')
                continue;
            drives.roots[letter_index(item[0])] = root;
        }
    }
    for (int i = 0; i < DRIVE_COUNT; i++)
        drives.current_hosts[i] = drives.roots[i];

    std::string cwd = paths_working_directory();
    std::string path;
    if (!cwd.empty() && drives_from_host(cwd, &path)) {
        int index = path[0] - 'A';
        drives.current = index + 1;
        drives.current_dirs[index] = path.substr(3);
        drives.current_hosts[index] = cwd;
        return;
    }
    // The working directory lies on no drive: start at the first mapped drive's root.
    for (int i = 0; i < DRIVE_COUNT; i++) {
        if (!drives.roots[i].empty()) {
            drives.current = i + 1;
            return;
        }
    }
}

std::string drives_host_root(char letter) {
    int index = letter_index(letter);
    return index < 0 ? std::string() : drives.roots[index];
}

int drives_current() {
    return drives.current;
}

int drives_query_current_dir(int drive, std::string* directory) {
    if (drive < 1 || drive > DRIVE_COUNT || drives.roots[drive - 1].empty()) {
        directory->clear();
        return RC_INVALID_DRIVE;
    }
    *directory = drives.current_dirs[drive - 1];
    return RC_OK;
}

int drives_query_current_host(int drive, std::string* host) {
    if (drive < 1 || drive > DRIVE_COUNT || drives.roots[drive - 1].empty()) {
        host->clear();
        return RC_INVALID_DRIVE;
    }
    *host = drives.current_hosts[drive - 1];
    return RC_OK;
}

int drives_open_directory(const std::string& host) {
    return open_host(host, O_RDONLY);
}

int drives_open_path(const std::string& host) {
    return open_host(host, O_PATH);
}

int drives_open_searchable(const std::string& host, int* error) {
    *error = 0;
    int fd = open_host(host, O_RDONLY);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // Lookups of names in it need the right to search it, which reading it does not give.
    struct stat st;
    if (system_retry([&] { return fstatat(fd, ".", &st, 0); }) < 0) {
        *error = errno;
        system_close(&fd);
        return -1;
    }
    return fd;
}

int drives_set_current(const std::string& path, const std::string& host_path) {
    return drives_set_current_at(path, host_path, -1);
}

int drives_set_current_at(const std::string& path, const std::string& host_path, int dir_fd) {
    if (path.size() < 3 || path[1] != ':' || letter_index(path[0]) < 0)
        return RC_PATH_NOT_FOUND;
    int index = letter_index(path[0]);
    if (drives.roots[index].empty())
        return RC_INVALID_DRIVE;
    // Through the worker: a directory whose file system stops answering never holds up
    // the caller; one that answers is current when this returns, as before.
    int error = dir_fd >= 0 ? worker_set_working_directory(dir_fd, WORKER_GRACE_MS)
                            : worker_set_working_directory_path(host_path, WORKER_GRACE_MS);
    if (error != 0 && error != ETIMEDOUT)
        return rc_from_errno(error);
    drives.current = index + 1;
    std::string directory = path.substr(3);
    while (!directory.empty() && directory.back() == '\\')
        directory.pop_back();
    drives.current_dirs[index] = directory;
    drives.current_hosts[index] = host_path;
    return RC_OK;
}

std::string drives_resolve(const std::string& typed) {
    int drive = drives.current;
    std::string_view rest(typed);
    if (rest.size() >= 2 && rest[1] == ':' && letter_index(rest[0]) >= 0) {
        drive = letter_index(rest[0]) + 1;
        rest.remove_prefix(2);
    }
    std::vector<std::string> parts;
    bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (!absolute) {
        std::string_view base(drives.current_dirs[drive - 1]);
        while (!base.empty()) {
            size_t end = base.find('\\');
            std::string_view part = base.substr(0, end);
            if (!part.empty())
                parts.emplace_back(part);
            base = end == std::string_view::npos ? std::string_view() : base.substr(end + 1);
        }
    }
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\\/");
        std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    std::string out;
    out += char('A' + drive - 1);
    out += ":\\";
    for (size_t i = 0; i < parts.size(); i++) {
        if (i > 0)
            out += '\\';
        out += parts[i];
    }
    return out;
}

bool drives_typed_to_host(const std::string& typed, const std::string& base_host,
                          std::string* host) {
    bool has_drive = typed.size() >= 2 && typed[1] == ':' && letter_index(typed[0]) >= 0;
    bool absolute = !typed.empty() && (typed[0] == '\\' || typed[0] == '/');
    bool relative = !has_drive && !absolute && !base_host.empty() && base_host[0] == '/';
    std::string out = base_host;
    std::string_view rest(typed);
    while (relative && !rest.empty()) {
        size_t end = rest.find_first_of("\\/");
        std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (part == "..")
            relative = false; // the parent of a name is the drive table's business
        if (part.empty() || part == "." || !relative)
            continue;
        if (out.back() != '/')
            out += '/';
        out += part;
    }
    if (relative) {
        *host = out;
        return true;
    }
    return drives_to_host(drives_resolve(typed), host);
}

bool drives_typed_relative(const std::string& typed, std::string* relative) {
    relative->clear();
    bool has_drive = typed.size() >= 2 && typed[1] == ':' && letter_index(typed[0]) >= 0;
    bool absolute = !typed.empty() && (typed[0] == '\\' || typed[0] == '/');
    if (has_drive || absolute)
        return false;
    std::string_view rest(typed);
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\\/");
        std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (part == "..") {
            relative->clear();
            return false; // the parent of a name is the drive table's business
        }
        if (part.empty() || part == ".")
            continue;
        if (!relative->empty())
            *relative += '/';
        *relative += part;
    }
    if (relative->empty())
        relative->assign(1, '.');
    return true;
}

bool drives_to_host(const std::string& path, std::string* host) {
    host->clear();
    if (path.size() < 2 || path[1] != ':' || letter_index(path[0]) < 0)
        return false;
    const std::string& root = drives.roots[letter_index(path[0])];
    if (root.empty())
        return false;
    std::string out = root;
    std::string_view rest = std::string_view(path).substr(2);
    while (!rest.empty()) {
        size_t end = rest.find('\\');
        std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (part.empty())
            continue;
        if (out.back() != '/')
            out += '/';
        out += part;
    }
    *host = out;
    return true;
}

bool drives_from_host(const std::string& host, std::string* path) {
    int best = -1;
    size_t best_length = 0;
    for (int i = 0; i < DRIVE_COUNT; i++) {
        std::string rest;
        const std::string& root = drives.roots[i];
        if (!host_under_root(root, host, &rest))
            continue;
        if (best < 0 || root.size() > best_length) {
            best = i;
            best_length = root.size();
        }
    }
    if (best < 0)
        return false;
    return drives_path_on_drive(char('A' + best), host, path);
}

bool drives_path_on_drive(char letter, const std::string& host, std::string* path) {
    int index = letter_index(letter);
    if (index < 0)
        return false;
    std::string rest;
    if (!host_under_root(drives.roots[index], host, &rest))
        return false;
    std::string out;
    out += char('A' + index);
    out += ":\\";
    out += slashes_to_backslashes(rest);
    *path = out;
    return true;
}

int drives_fs_info_fd(int fd, FsInfo* info) {
    *info = FsInfo{0, 0, 0};
    struct statvfs figures;
    if (system_retry([&] { return fstatvfs(fd, &figures); }) < 0)
        return rc_from_errno(errno);
    info->unit = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
    info->total_units = figures.f_blocks;
    info->free_units = figures.f_bavail;
    return RC_OK;
}

int drives_fs_info(const std::string& host_directory, FsInfo* info) {
    *info = FsInfo{0, 0, 0};
    int fd = drives_open_directory(host_directory);
    if (fd < 0)
        return rc_from_errno(errno);
    int result = drives_fs_info_fd(fd, info);
    system_close(&fd);
    return result;
}
