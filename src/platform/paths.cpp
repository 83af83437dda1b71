// Paths as the user sees and types them: POSIX paths with ~ for the home directory, or the
// drive letters of the drive table, chosen by the style each caller passes.
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/files.h"
#include "platform/mounts.h"
#include "platform/worker.h"

namespace {

// An absolute path with its repeated and trailing "/" dropped ("/" stays "/").
std::string without_extra_slashes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// $HOME when it is an absolute path (possibly "/"), without extra slashes; else empty.
std::string home_directory() {
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return std::string();
    return without_extra_slashes(home);
}

// True when the typed text begins with ~ standing for the home directory ("~", "~/..."),
// and there is a home directory to stand for.
bool typed_from_home(const std::string& typed) {
    return (typed == "~" || typed.starts_with("~/")) && !home_directory().empty();
}

// Appends the names of rest (separated by "/") to the absolute path out, taking "." and
// ".." by their names; ".." of "/" is "/".
void append_names(std::string* out, std::string_view rest) {
    while (!rest.empty()) {
        size_t end = rest.find('/');
        std::string_view name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            size_t cut = out->rfind('/');
            out->resize(cut == 0 || cut == std::string::npos ? 1 : cut);
            continue;
        }
        if (out->back() != '/')
            *out += '/';
        out->append(name);
    }
}

// The directory an open descriptor stands for, as the kernel names it; empty where it
// cannot say or the directory has been removed.
std::string descriptor_path(int fd) {
    if (fd < 0)
        return std::string();
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buffer(PATH_MAX);
    for (int tries = 0; tries < 8; tries++) {
        ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            if (path.empty() || path[0] != '/' || path.ends_with(" (deleted)"))
                return std::string();
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string();
}

} // namespace

std::string paths_working_directory() {
    std::vector<char> buffer(PATH_MAX);
    for (int tries = 0; tries < 8; tries++) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr)
            return buffer.data();
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string();
}

std::string paths_home() {
    std::string home = home_directory();
    return home == "/" ? std::string() : home;
}

bool paths_from_host(PathStyle style, const std::string& host, const std::string& near,
                     std::string* path) {
    if (style == PATH_STYLE_POSIX) {
        *path = host;
        return true;
    }
    std::string found;
    if (!near.empty() && drives_path_on_drive(near[0], host, &found)) {
        *path = found;
        return true;
    }
    if (!drives_from_host(host, &found))
        return false;
    *path = found;
    return true;
}

bool paths_to_host(PathStyle style, const std::string& path, std::string* host) {
    if (style == PATH_STYLE_POSIX) {
        *host = path;
        return true;
    }
    return drives_to_host(path, host);
}

std::string paths_shown(PathStyle style, const std::string& path) {
    if (style != PATH_STYLE_POSIX)
        return path;
    const std::string home = paths_home();
    if (home.empty() || !path.starts_with(home))
        return path;
    if (path.size() == home.size())
        return "~";
    if (path[home.size()] != '/')
        return path; // /home/annie is not under /home/ann
    return "~" + path.substr(home.size());
}

bool paths_typed_to_host(PathStyle style, const std::string& typed, const std::string& base_host,
                         std::string* host) {
    if (style != PATH_STYLE_POSIX)
        return drives_typed_to_host(typed, base_host, host);
    std::string out;
    std::string_view rest(typed);
    if (typed_from_home(typed)) {
        out = home_directory();
        rest.remove_prefix(1);
    } else if (!typed.empty() && typed[0] == '/') {
        out.assign(1, '/');
    } else if (!base_host.empty() && base_host[0] == '/') {
        out = without_extra_slashes(base_host);
    } else {
        host->clear();
        return false;
    }
    append_names(&out, rest);
    *host = out;
    return true;
}

bool paths_typed_relative(PathStyle style, const std::string& typed, std::string* relative) {
    if (style != PATH_STYLE_POSIX)
        return drives_typed_relative(typed, relative);
    relative->clear();
    if ((!typed.empty() && typed[0] == '/') || typed_from_home(typed))
        return false;
    std::string_view rest(typed);
    while (!rest.empty()) {
        size_t end = rest.find('/');
        std::string_view name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (name == "..") {
            relative->clear();
            return false; // above the directory: paths_typed_to_host names it
        }
        if (name.empty() || name == ".")
            continue;
        if (!relative->empty())
            *relative += '/';
        relative->append(name);
    }
    if (relative->empty())
        relative->assign(1, '.');
    return true;
}

char paths_separator(PathStyle style) {
    return style == PATH_STYLE_POSIX ? '/' : '\\';
}

bool paths_ends_with_separator(PathStyle style, const std::string& typed) {
    if (typed.empty())
        return false;
    return typed.back() == '/' || (style != PATH_STYLE_POSIX && typed.back() == '\\');
}

bool paths_is_top(PathStyle style, const std::string& path) {
    if (style == PATH_STYLE_POSIX)
        return path.find_first_not_of('/') == std::string::npos;
    return path.size() <= 3;
}

std::string paths_listing_root(PathStyle style, const std::string& path) {
    if (style == PATH_STYLE_POSIX)
        return std::string(1, '/');
    return path.empty() ? std::string() : drives_host_root(path[0]);
}

std::string paths_mount_point(const std::string& table, const std::string& host) {
    std::vector<MountEntry> mounts = mounts_parse(table);
    const MountEntry* holding = mounts_holding(mounts, host);
    return holding != nullptr ? holding->point : std::string(1, '/');
}

void paths_top(PathStyle style, const std::string& path, const std::string& host, int dir_fd,
               std::string* top_path, std::string* top_host) {
    if (style == PATH_STYLE_POSIX) {
        // The kernel's name of the open directory: a panel that went in through a link
        // is on the file system the link leads to.
        std::string real = descriptor_path(dir_fd);
        *top_host = paths_mount_point(mounts_read_table(), real.empty() ? host : real);
        *top_path = *top_host;
        return;
    }
    *top_path = path.substr(0, 3);
    drives_to_host(*top_path, top_host); // empty where the drive maps nowhere
}

int paths_set_current_at(PathStyle style, const std::string& path, const std::string& host,
                         int dir_fd) {
    if (style != PATH_STYLE_POSIX)
        return drives_set_current_at(path, host, dir_fd);
    std::string drive_path;
    if (drives_from_host(host, &drive_path))
        return drives_set_current_at(drive_path, host, dir_fd);
    int error = dir_fd >= 0 ? worker_set_working_directory(dir_fd, WORKER_GRACE_MS)
                            : worker_set_working_directory_path(host, WORKER_GRACE_MS);
    return error != 0 && error != ETIMEDOUT ? rc_from_errno(error) : RC_OK;
}
