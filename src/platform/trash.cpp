// The trash: finding an entry's trash on its own file system, putting entries in with
// their .trashinfo, listing, restoring and removing them. Every name is opened relative to
// a directory descriptor without following a link, so that a link put in a trash's place
// by another user never leads a trashed file elsewhere.
#include "platform/trash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/copy.h"
#include "platform/mounts.h"
#include "platform/percent.h"

namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the directory name of dir_fd without following a link.
SystemFd open_dir_at(int dir_fd, const std::string& name) {
    return SystemFd(system_retry([&] { return openat(dir_fd, name.c_str(), DIR_FLAGS); }));
}

// Opens the directory name of dir_fd, making it with mode when missing; 0 or an errno.
int open_or_make_at(int dir_fd, const std::string& name, mode_t mode, SystemFd* out) {
    *out = open_dir_at(dir_fd, name);
    if (out->valid())
        return 0;
    if (errno != ENOENT)
        return errno;
    if (mkdirat(dir_fd, name.c_str(), mode) != 0 && errno != EEXIST)
        return errno;
    *out = open_dir_at(dir_fd, name);
    return out->valid() ? 0 : errno;
}

// The names of an absolute or relative path, without empty ones and ".".
std::vector<std::string> path_names(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.push_back(name);
        start = end + 1;
    }
    return names;
}

// Opens an absolute path name by name from "/" without following a link, making missing
// directories with mode when make is set; 0 or an errno.
int open_path(const std::string& path, bool make, mode_t mode, SystemFd* out) {
    SystemFd at(system_retry([] { return open("/", DIR_FLAGS); }));
    if (!at.valid())
        return errno;
    for (const std::string& name : path_names(path)) {
        if (name == "..")
            return EINVAL;
        SystemFd next;
        int error = 0;
        if (make) {
            error = open_or_make_at(at.get(), name, mode, &next);
        } else {
            next = open_dir_at(at.get(), name);
            error = next.valid() ? 0 : errno;
        }
        if (error != 0)
            return error;
        at = std::move(next);
    }
    *out = std::move(at);
    return 0;
}

// The path the kernel keeps for an open directory ("" when it has none now).
std::string descriptor_path(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/')
        return "";
    std::string path(buffer, static_cast<size_t>(length));
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0)
        return "";
    return path;
}

// True when two open files lie on one mount (a rename between them cannot fail as
// crossing file systems).
bool same_mount(int a, int b) {
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_dev != sb.st_dev)
        return false;
    int ma = mounts_id_of_descriptor(a);
    int mb = mounts_id_of_descriptor(b);
    return ma < 0 || mb < 0 || ma == mb;
}

// Opens files/ and info/ of an open trash directory, making them (0700) where missing.
int open_trash_parts(TrashDir* trash) {
    int error = open_or_make_at(trash->dir.get(), "files", 0700, &trash->files);
    if (error == 0)
        error = open_or_make_at(trash->dir.get(), "info", 0700, &trash->info);
    return error;
}

// True when a directory is ours and not reachable by others' writes (what a trash must be
// before files go into it).
bool owned_by_us(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// The trash of the top directory top_fd (mounted at topdir): .Trash/$uid when .Trash
// passes its checks, else .Trash-$uid.
int find_top_trash(int top_fd, const std::string& topdir, TrashDir* trash) {
    std::string uid = std::to_string(geteuid());
    struct stat st;
    if (fstatat(top_fd, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) != 0) {
        SystemFd shared = open_dir_at(top_fd, ".Trash");
        SystemFd own;
        if (shared.valid() && open_or_make_at(shared.get(), uid, 0700, &own) == 0 &&
            owned_by_us(own.get())) {
            trash->dir = std::move(own);
            trash->path = topdir + (topdir == "/" ? "" : "/") + ".Trash/" + uid;
            trash->topdir = topdir;
            return open_trash_parts(trash);
        }
    }
    SystemFd own;
    int error = open_or_make_at(top_fd, ".Trash-" + uid, 0700, &own);
    if (error != 0)
        return error;
    if (!owned_by_us(own.get()))
        return EACCES;
    trash->dir = std::move(own);
    trash->path = topdir + (topdir == "/" ? "" : "/") + ".Trash-" + uid;
    trash->topdir = topdir;
    return open_trash_parts(trash);
}

// The disk space of the tree name of dir_fd, as du -B1 counts it (each inode once).
uint64_t tree_disk_space(int dir_fd, const std::string& name,
                         std::map<std::pair<dev_t, ino_t>, bool>* seen) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (st.st_nlink > 1 && !S_ISDIR(st.st_mode)) {
        if (!seen->emplace(std::make_pair(st.st_dev, st.st_ino), true).second)
            return 0;
    }
    uint64_t space = static_cast<uint64_t>(st.st_blocks) * 512;
    if (!S_ISDIR(st.st_mode))
        return space;
    SystemFd fd = open_dir_at(dir_fd, name);
    if (!fd.valid())
        return space;
    int walk = dup(fd.get());
    DIR* dir = walk >= 0 ? fdopendir(walk) : nullptr;
    if (dir == nullptr) {
        if (walk >= 0)
            close(walk);
        return space;
    }
    while (struct dirent* entry = readdir(dir)) {
        std::string child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        space += tree_disk_space(fd.get(), child, seen);
    }
    closedir(dir);
    return space;
}

// The whole of a small file name of dir_fd (a .trashinfo, the size cache); false when it
// cannot be read.
bool read_small_file(int dir_fd, const std::string& name, std::string* text) {
    SystemFd fd(system_retry(
        [&] { return openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd.valid())
        return false;
    text->clear();
    char block[4096];
    for (;;) {
        ssize_t n = system_retry([&] { return read(fd.get(), block, sizeof block); });
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(block, static_cast<size_t>(n));
        if (text->size() > (64u << 20))
            return false;
    }
}

// One line of directorysizes: size, the .trashinfo's mtime, the encoded name.
struct SizeLine {
    uint64_t size = 0;
    int64_t mtime = 0;
    std::string name; // decoded
};

// The lines of a directorysizes text that parse; others are dropped.
std::vector<SizeLine> parse_sizes(const std::string& text) {
    std::vector<SizeLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos)
            continue;
        SizeLine entry;
        char* rest = nullptr;
        entry.size = strtoull(line.c_str(), &rest, 10);
        if (rest != line.c_str() + first)
            continue;
        entry.mtime = strtoll(line.c_str() + first + 1, &rest, 10);
        if (rest != line.c_str() + second)
            continue;
        if (!trash_decode_path(line.substr(second + 1), &entry.name) || entry.name.empty())
            continue;
        lines.push_back(entry);
    }
    return lines;
}

// Adds the directory trashed as name, of size bytes, to the trash's directorysizes: the
// file is written whole under a new name and renamed over the old, so that a reader never
// sees half of it; lines of directories no longer in files/ are dropped.
void note_directory_size(TrashDir* trash, const std::string& name, uint64_t size) {
    struct stat info;
    if (fstatat(trash->info.get(), (name + ".trashinfo").c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    std::string text;
    std::vector<SizeLine> lines;
    if (read_small_file(trash->dir.get(), "directorysizes", &text))
        lines = parse_sizes(text);
    std::string out;
    for (const SizeLine& line : lines) {
        struct stat st;
        if (line.name == name ||
            fstatat(trash->files.get(), line.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        out += std::to_string(line.size) + " " + std::to_string(line.mtime) + " " +
               trash_encode_path(line.name) + "\n";
    }
    out += std::to_string(size) + " " + std::to_string(static_cast<int64_t>(info.st_mtime)) + " " +
           trash_encode_path(name) + "\n";
    std::string temporary = "directorysizes." + std::to_string(getpid()) + ".new";
    SystemFd fd(system_retry([&] {
        return openat(trash->dir.get(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!fd.valid())
        return;
    bool written = system_write_all(fd.get(), out.data(), out.size()) == 0 && fd.close() == 0;
    if (!written ||
        renameat(trash->dir.get(), temporary.c_str(), trash->dir.get(), "directorysizes") != 0)
        unlinkat(trash->dir.get(), temporary.c_str(), 0);
}

// The size a trash's listing gives an entry: a file's bytes; a directory's disk space
// from the cache where its line is as new as the .trashinfo, else counted.
void fill_size(int files_fd, const std::vector<SizeLine>& cache, int64_t info_mtime,
               TrashItem* item) {
    struct stat st;
    if (fstatat(files_fd, item->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        item->file_missing = true;
        return;
    }
    item->directory = S_ISDIR(st.st_mode);
    if (!item->directory) {
        item->size = static_cast<uint64_t>(st.st_size);
        return;
    }
    for (const SizeLine& line : cache) {
        if (line.name == item->name && line.mtime == info_mtime) {
            item->size = line.size;
            return;
        }
    }
    std::map<std::pair<dev_t, ino_t>, bool> seen;
    item->size = tree_disk_space(files_fd, item->name, &seen);
}

// The trashed name for try number attempt of name: name, name.2, name.3, ... cut so that
// name + ".trashinfo" still fits a directory entry.
std::string attempt_name(const std::string& name, int attempt) {
    std::string suffix = attempt == 1 ? "" : "." + std::to_string(attempt);
    size_t room = NAME_MAX - strlen(".trashinfo") - suffix.size();
    return (name.size() > room ? name.substr(0, room) : name) + suffix;
}

// Opens an item's trash directory parts; 0 or an errno.
int open_item_trash(const TrashItem& item, SystemFd* files, SystemFd* info) {
    SystemFd dir;
    int error = open_path(item.trash, false, 0, &dir);
    if (error != 0)
        return error;
    *files = open_dir_at(dir.get(), "files");
    if (!files->valid())
        return errno;
    *info = open_dir_at(dir.get(), "info");
    return info->valid() ? 0 : errno;
}

// Removes name of dir_fd, a file or a tree; 0 or an errno.
int remove_entry(int dir_fd, const std::string& name) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
    files_clear_cause();
    if (copy_remove_tree(dir_fd, name) == 0)
        return 0;
    // The cause the removal met, not whatever errno holds by now.
    int cause = files_last_cause();
    return cause > 0 ? cause : EIO;
}

// True when an original path names a place: absolute, no NUL, no "." or ".." among its
// names and a last name (a damaged info file must never name a directory itself).
bool restorable_path(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return false;
    size_t start = 1;
    bool named = false;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..")
            return false;
        named = !part.empty();
        start = end + 1;
    }
    return named;
}

// The trash directories of the user that are there now.
std::vector<std::pair<std::string, std::string>> trash_dirs() {
    std::vector<std::pair<std::string, std::string>> dirs;
    std::string home = trash_home_path();
    struct stat home_st {};
    bool home_there = stat(home.c_str(), &home_st) == 0;
    if (home_there)
        dirs.push_back({home, ""});
    std::string uid = std::to_string(geteuid());
    for (const MountEntry& mount : mounts_choices(mounts_read_table())) {
        std::string top = mount.point == "/" ? "" : mount.point;
        for (const std::string& candidate : {top + "/.Trash/" + uid, top + "/.Trash-" + uid}) {
            SystemFd fd;
            if (open_path(candidate, false, 0, &fd) != 0 || !owned_by_us(fd.get()))
                continue;
            struct stat st;
            if (fstat(fd.get(), &st) != 0 ||
                (home_there && st.st_dev == home_st.st_dev && st.st_ino == home_st.st_ino))
                continue;
            if (candidate.find("/.Trash/") != std::string::npos) {
                struct stat shared;
                std::string shared_path = top + "/.Trash";
                if (lstat(shared_path.c_str(), &shared) != 0 || !S_ISDIR(shared.st_mode) ||
                    (shared.st_mode & S_ISVTX) == 0)
                    continue;
            }
            dirs.push_back({candidate, mount.point});
        }
    }
    return dirs;
}

} // namespace

std::string trash_home_path() {
    const char* data = getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return std::string(data) + "/Trash";
    const char* home = getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/Trash";
}

FilesResult trash_find(int dir_fd, TrashDir* trash) {
    *trash = TrashDir{};
    // The home trash, where its nearest directory that is there now shares dir_fd's mount.
    std::string home = trash_home_path();
    std::string existing = home;
    for (;;) {
        SystemFd probe(system_retry(
            [&] { return open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (probe.valid()) {
            if (same_mount(probe.get(), dir_fd)) {
                // The part of the home path that is missing is made (0700) without links.
                std::string rest = home.substr(existing.size());
                SystemFd at = std::move(probe);
                int error = 0;
                for (const std::string& name : path_names(rest)) {
                    SystemFd next;
                    error = open_or_make_at(at.get(), name, 0700, &next);
                    if (error != 0)
                        break;
                    at = std::move(next);
                }
                if (error == 0 && owned_by_us(at.get())) {
                    trash->dir = std::move(at);
                    trash->path = home;
                    error = open_trash_parts(trash);
                    if (error == 0)
                        return FilesResult{};
                }
                *trash = TrashDir{};
            }
            break;
        }
        size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos || existing == "/")
            break;
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    // The top directory of dir_fd's mount.
    std::vector<MountEntry> mounts = mounts_parse(mounts_read_table());
    const MountEntry* mount = mounts_with_id(mounts, mounts_id_of_descriptor(dir_fd));
    if (mount == nullptr)
        return files_result_from_errno(ENOENT);
    if (mount->read_only)
        return files_result_from_errno(EROFS);
    SystemFd top;
    int error = open_path(mount->point, false, 0, &top);
    if (error != 0)
        return files_result_from_errno(error);
    if (!same_mount(top.get(), dir_fd))
        return files_result_from_errno(EXDEV);
    error = find_top_trash(top.get(), mount->point, trash);
    if (error != 0) {
        *trash = TrashDir{};
        return files_result_from_errno(error);
    }
    return FilesResult{};
}

std::string trash_encode_path(const std::string& path) {
    // The unreserved characters of a URI and the separator stand as they are.
    return percent_encode(path, [](unsigned char c) {
        return (c < 0x80 && isalnum(c) != 0) || c == '/' || c == '-' || c == '_' || c == '.' ||
               c == '~';
    });
}

bool trash_decode_path(const std::string& text, std::string* path) {
    return percent_decode(text, path);
}

std::string trash_info_text(const std::string& path, time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + trash_encode_path(path) + "\nDeletionDate=" + date + "\n";
}

bool trash_parse_info(const std::string& text, std::string* path, std::string* date) {
    bool group = false;
    bool has_path = false;
    date->clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            group = line == "[Trash Info]";
            continue;
        }
        if (!group)
            continue;
        if (line.compare(0, 5, "Path=") == 0 && !has_path) {
            has_path = trash_decode_path(line.substr(5), path) && !path->empty();
            if (!has_path)
                return false;
        } else if (line.compare(0, 13, "DeletionDate=") == 0 && date->empty()) {
            *date = line.substr(13);
        }
    }
    return has_path;
}

FilesResult trash_put_at(TrashDir* trash, int dir_fd, const std::string& name,
                         std::string* trashed) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return files_result_from_errno(errno);
    std::string dir_path = descriptor_path(dir_fd);
    if (dir_path.empty())
        return files_result_from_errno(ENOENT);
    std::string original = dir_path + (dir_path == "/" ? "" : "/") + name;
    std::string recorded = original;
    const std::string& top = trash->topdir;
    if (!top.empty() && top != "/" && original.compare(0, top.size() + 1, top + "/") == 0)
        recorded = original.substr(top.size() + 1);
    else if (top == "/")
        recorded = original.substr(1);
    std::string info = trash_info_text(recorded, time(nullptr));
    for (int attempt = 1; attempt < 100000; attempt++) {
        std::string candidate = attempt_name(name, attempt);
        std::string info_name = candidate + ".trashinfo";
        SystemFd fd(system_retry([&] {
            return openat(trash->info.get(), info_name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        if (!fd.valid()) {
            if (errno == EEXIST)
                continue;
            return files_result_from_errno(errno);
        }
        int error = system_write_all(fd.get(), info.data(), info.size());
        if (error == 0 && fd.close() != 0)
            error = errno;
        if (error == 0 && system_retry([&] {
                              return renameat2(dir_fd, name.c_str(), trash->files.get(),
                                               candidate.c_str(), RENAME_NOREPLACE);
                          }) != 0)
            error = errno;
        if (error != 0) {
            unlinkat(trash->info.get(), info_name.c_str(), 0);
            if (error == EEXIST)
                continue; // files/ holds an entry of that name without its .trashinfo
            return files_result_from_errno(error);
        }
        if (S_ISDIR(st.st_mode)) {
            std::map<std::pair<dev_t, ino_t>, bool> seen;
            note_directory_size(trash, candidate,
                                tree_disk_space(trash->files.get(), candidate, &seen));
        }
        if (trashed != nullptr)
            *trashed = candidate;
        return FilesResult{};
    }
    return files_result_from_errno(EEXIST);
}

std::vector<TrashItem> trash_list_dir(const std::string& trash_path, const std::string& topdir) {
    std::vector<TrashItem> items;
    SystemFd dir;
    if (open_path(trash_path, false, 0, &dir) != 0)
        return items;
    SystemFd files = open_dir_at(dir.get(), "files");
    SystemFd info = open_dir_at(dir.get(), "info");
    std::string text;
    std::vector<SizeLine> cache;
    if (read_small_file(dir.get(), "directorysizes", &text))
        cache = parse_sizes(text);
    std::map<std::string, bool> listed;
    auto each_name = [](int fd, auto&& use) {
        int walk = fd >= 0 ? dup(fd) : -1;
        DIR* stream = walk >= 0 ? fdopendir(walk) : nullptr;
        if (stream == nullptr) {
            if (walk >= 0)
                close(walk);
            return;
        }
        while (struct dirent* entry = readdir(stream)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                use(name);
        }
        closedir(stream);
    };
    each_name(info.get(), [&](const std::string& info_name) {
        const std::string ending = ".trashinfo";
        if (info_name.size() <= ending.size() ||
            info_name.compare(info_name.size() - ending.size(), ending.size(), ending) != 0)
            return;
        TrashItem item;
        item.trash = trash_path;
        item.topdir = topdir;
        item.name = info_name.substr(0, info_name.size() - ending.size());
        std::string path;
        struct stat st {};
        if (read_small_file(info.get(), info_name, &text) &&
            trash_parse_info(text, &path, &item.deleted)) {
            if (path[0] == '/')
                item.original = path;
            else if (!topdir.empty())
                item.original = (topdir == "/" ? "" : topdir) + "/" + path;
            else
                item.info_damaged = true; // a relative Path means nothing in the home trash
        } else {
            item.info_damaged = true;
        }
        fstatat(info.get(), info_name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        fill_size(files.get(), cache, static_cast<int64_t>(st.st_mtime), &item);
        listed[item.name] = true;
        items.push_back(item);
    });
    each_name(files.get(), [&](const std::string& name) {
        if (listed.count(name) != 0)
            return;
        TrashItem item;
        item.trash = trash_path;
        item.topdir = topdir;
        item.name = name;
        item.info_damaged = true;
        fill_size(files.get(), cache, -1, &item);
        items.push_back(item);
    });
    return items;
}

std::vector<TrashItem> trash_list() {
    std::vector<TrashItem> items;
    for (const auto& [path, topdir] : trash_dirs()) {
        std::vector<TrashItem> some = trash_list_dir(path, topdir);
        items.insert(items.end(), some.begin(), some.end());
    }
    return items;
}

FilesResult trash_restore(const TrashItem& item, TrashTaken taken, const std::string& new_name) {
    if (item.info_damaged || !restorable_path(item.original))
        return files_result_from_errno(EINVAL);
    if (item.file_missing)
        return files_result_from_errno(ENOENT);
    SystemFd files, info;
    int error = open_item_trash(item, &files, &info);
    if (error != 0)
        return files_result_from_errno(error);
    std::string parent, name;
    system_split_path(item.original, &parent, &name);
    if (taken == TRASH_TAKEN_NEW_NAME) {
        if (new_name.empty() || new_name.find('/') != std::string::npos || new_name == "." ||
            new_name == "..")
            return files_result_from_errno(EINVAL);
        name = new_name;
    }
    SystemFd parent_fd;
    error = open_path(parent, true, 0777, &parent_fd);
    if (error != 0)
        return files_result_from_errno(error);
    struct stat st;
    bool occupied = fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (occupied && taken != TRASH_TAKEN_OVERWRITE)
        return files_result(RC_ACCESS_DENIED, EEXIST);
    // What the restore overwrites is first put aside under a name of its own, and goes only
    // once the item is back: a restore that fails gives it back its name.
    std::string aside;
    for (int attempt = 0; occupied && aside.empty(); attempt++) {
        std::string candidate =
            ".qz-restore-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (system_retry([&] {
                return renameat2(parent_fd.get(), name.c_str(), parent_fd.get(), candidate.c_str(),
                                 RENAME_NOREPLACE);
            }) == 0)
            aside = candidate;
        else if (errno != EEXIST || attempt >= 100)
            return files_result_from_errno(errno);
    }
    auto give_back = [&] {
        if (!aside.empty())
            renameat(parent_fd.get(), aside.c_str(), parent_fd.get(), name.c_str());
    };
    if (system_retry([&] {
            return renameat2(files.get(), item.name.c_str(), parent_fd.get(), name.c_str(),
                             RENAME_NOREPLACE);
        }) != 0) {
        if (errno != EXDEV) {
            FilesResult failed = files_result_from_errno(errno);
            give_back();
            return failed;
        }
        // A home trash item from another file system: copied back, then removed here.
        int rc = files_move_at(files.get(), item.name, parent_fd.get(), name, 0);
        if (rc != RC_OK) {
            FilesResult failed = files_result(rc, files_last_cause());
            give_back();
            return failed;
        }
    }
    if (!aside.empty())
        remove_entry(parent_fd.get(), aside);
    unlinkat(info.get(), (item.name + ".trashinfo").c_str(), 0);
    return FilesResult{};
}

FilesResult trash_erase(const TrashItem& item) {
    SystemFd files, info;
    int error = open_item_trash(item, &files, &info);
    if (error != 0)
        return files_result_from_errno(error);
    if (!item.file_missing) {
        error = remove_entry(files.get(), item.name);
        if (error != 0 && error != ENOENT)
            return files_result_from_errno(error);
    }
    // The .trashinfo goes last, so that an entry that could not go keeps its place.
    if (unlinkat(info.get(), (item.name + ".trashinfo").c_str(), 0) != 0 && errno != ENOENT)
        return files_result_from_errno(errno);
    return FilesResult{};
}

FilesResult trash_empty() {
    FilesResult first;
    for (const TrashItem& item : trash_list()) {
        FilesResult result = trash_erase(item);
        if (!result.ok() && first.ok())
            first = result;
    }
    return first;
}
