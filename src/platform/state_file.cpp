// State files: a write that replaces a regular file in one step and writes into anything
// else, the directories below an existing base, and the lock file beside a state file.
#include "platform/state_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hops through links before giving up, as the kernel's own limit.
constexpr int LINK_HOPS = 40;

// Opens with close-on-exec, retrying on EINTR.
SystemFd open_retrying(const char* path, int flags, mode_t mode = 0) {
    return SystemFd(system_retry([&] { return open(path, flags | O_CLOEXEC, mode); }));
}

FilesResult from_errno() {
    return files_result_from_errno(errno);
}

// The name that path leads to when its last name's links are followed: the first name on
// the way that is no link, or does not exist. Only the last name is followed; the
// directories above it are left to the kernel.
FilesResult follow_links(const std::string& path, std::string* out) {
    std::string at = path;
    for (int hop = 0; hop <= LINK_HOPS; hop++) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return from_errno();
            *out = at;
            return FilesResult{};
        }
        if (!S_ISLNK(st.st_mode)) {
            *out = at;
            return FilesResult{};
        }
        std::string target(PATH_MAX, '\0');
        ssize_t length = readlink(at.c_str(), target.data(), target.size());
        if (length < 0)
            return from_errno();
        if (static_cast<size_t>(length) >= target.size())
            return files_result_from_errno(ENAMETOOLONG);
        target.resize(static_cast<size_t>(length));
        if (target.empty())
            return files_result_from_errno(ENOENT);
        if (target[0] != '/') {
            std::string directory;
            system_split_path(at, &directory, nullptr);
            target = (directory == "/" ? "" : directory) + "/" + target;
        }
        at = std::move(target);
    }
    return files_result_from_errno(ELOOP);
}

// Writes bytes into a new file beside path and renames it over path. old: what path is
// now (its mode and owner are kept), null for a new file.
FilesResult replace_regular(const std::string& path, std::string_view bytes,
                            const struct stat* old) {
    std::string directory;
    std::string name;
    system_split_path(path, &directory, &name);
    // The work name begins with a dot and carries the file's name, cut so that it fits.
    std::string work = directory + "/." + name.substr(0, 200) + ".XXXXXX";
    SystemFd fd(system_retry([&] { return mkostemp(work.data(), O_CLOEXEC); }));
    if (!fd)
        return from_errno();
    if (old != nullptr) {
        struct stat made;
        if (fstat(fd.get(), &made) == 0 &&
            (made.st_uid != old->st_uid || made.st_gid != old->st_gid))
            (void)!fchown(fd.get(), old->st_uid, old->st_gid); // allowed to root alone
    }
    int error = 0;
    if (fchmod(fd.get(), old != nullptr ? old->st_mode & 07777 : 0600) != 0)
        error = errno;
    if (error == 0)
        error = system_write_all(fd.get(), bytes.data(), bytes.size());
    if (error == 0 && system_retry([&] { return fsync(fd.get()); }) != 0)
        error = errno;
    if (fd.close() != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(work.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(work.c_str());
        return files_result_from_errno(error);
    }
    // The rename itself reaches the disk with the directory.
    SystemFd directory_fd = open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory_fd)
        system_retry([&] { return fsync(directory_fd.get()); });
    return FilesResult{};
}

// Writes bytes into what path names (following links) without replacing it: a device, a
// pipe, a tty. A pipe without a reader is waited for, as a shell's redirection waits.
FilesResult write_in_place(const std::string& path, std::string_view bytes) {
    SystemFd fd = open_retrying(path.c_str(), O_WRONLY | O_NOCTTY);
    if (!fd)
        return from_errno();
    // Made a regular file or a directory since it was looked at: writing into it would
    // leave its old text after the new.
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return from_errno();
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return files_result_from_errno(EAGAIN);
    int error = system_write_all(fd.get(), bytes.data(), bytes.size());
    if (fd.close() != 0 && error == 0)
        error = errno;
    return files_result_from_errno(error);
}

} // namespace

FilesResult state_file_write(const std::string& path, std::string_view bytes) {
    if (path.empty())
        return files_result_from_errno(ENOENT);
    if (path.back() == '/')
        return files_result_from_errno(EISDIR);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return from_errno();
        return replace_regular(path, bytes, nullptr);
    }
    if (S_ISLNK(st.st_mode)) {
        // What the link leads to decides; the kernel follows it here as an open would (and
        // refuses a link that the system protects, as in a shared sticky directory).
        if (stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return from_errno();
            std::string target;
            FilesResult followed = follow_links(path, &target);
            if (!followed.ok())
                return followed;
            return replace_regular(target, bytes, nullptr);
        }
        if (S_ISDIR(st.st_mode))
            return files_result_from_errno(EISDIR);
        if (!S_ISREG(st.st_mode))
            return write_in_place(path, bytes);
        // A regular file is replaced in its own directory, under the name the links lead
        // to; a name that is no longer that file (a link of /proc to a deleted one) is not.
        std::string target;
        FilesResult followed = follow_links(path, &target);
        if (!followed.ok())
            return followed;
        struct stat found;
        if (lstat(target.c_str(), &found) != 0 || found.st_dev != st.st_dev ||
            found.st_ino != st.st_ino)
            return files_result_from_errno(ENOENT);
        return replace_regular(target, bytes, &st);
    }
    if (S_ISDIR(st.st_mode))
        return files_result_from_errno(EISDIR);
    if (S_ISREG(st.st_mode))
        return replace_regular(path, bytes, &st);
    return write_in_place(path, bytes);
}

FilesResult state_file_make_dirs(const std::string& base, const std::string& relative) {
    if (base.empty())
        return files_result_from_errno(ENOENT);
    SystemFd at = open_retrying(base.c_str(), O_RDONLY | O_DIRECTORY);
    if (!at)
        return from_errno();
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        std::string name = relative.substr(start, slash - start);
        start = slash + 1;
        if (name.empty())
            continue;
        if (name == "." || name == "..")
            return files_result_from_errno(EINVAL);
        if (system_retry([&] { return mkdirat(at.get(), name.c_str(), 0700); }) != 0 &&
            errno != EEXIST)
            return from_errno();
        SystemFd next(system_retry(
            [&] { return openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!next)
            return from_errno();
        at = std::move(next);
    }
    return FilesResult{};
}

StateFileLock state_file_lock(const std::string& path) {
    StateFileLock lock;
    std::string name = path + ".lock";
    // Never through a link, and never a device or pipe opened in its place.
    lock.fd =
        open_retrying(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (!lock.fd) {
        lock.result = from_errno();
        return lock;
    }
    struct stat st;
    int error = 0;
    if (fstat(lock.fd.get(), &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL; // a fifo or device made under that name is no lock file
    else if (system_retry([&] { return flock(lock.fd.get(), LOCK_EX); }) != 0)
        error = errno;
    if (error != 0) {
        lock.result = files_result_from_errno(error);
        lock.fd.reset();
    }
    return lock;
}
