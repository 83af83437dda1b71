// File services over Linux: delete, copy, move, make and remove directories, attributes,
// each giving the return code the file operations act on.
#include "platform/files.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/copy.h"

namespace {

// The directory part of a path ("." when there is none) and the last name.
std::string parent_of(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        end--;
    size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string last_name(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        end--;
    size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    return slash == std::string::npos ? path.substr(0, end)
                                      : path.substr(slash + 1, end - slash - 1);
}

// The code for a failure on a path: "file not found" becomes "path not found" when the
// directory that should hold the name is missing.
int path_rc(int error, const std::string& path) {
    if (error == ENOENT) {
        struct stat st;
        std::string parent = parent_of(path);
        if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return RC_PATH_NOT_FOUND;
    }
    return rc_from_errno(error);
}

// Moves a tree to another file system: the whole copy first, the source removed only
// once the copy is complete. A source that cannot be removed then leaves 0 with the
// removal's code in *source_rc: the move itself has happened.
int move_by_copy(const std::string& source, const std::string& destination, unsigned option,
                 int* source_rc, CopySet* set) {
    unsigned copy_option = COPY_AS_MOVE | ((option & MOVE_REPLACE) ? COPY_REPLACE : 0);
    CopyJob* job = nullptr;
    int rc = copy_begin(source, destination, copy_option, &job);
    if (job != nullptr && set != nullptr)
        copy_join(job, set);
    while (rc == COPY_IN_PROGRESS)
        rc = copy_step(job);
    copy_end(job);
    if (rc != RC_OK)
        return rc;
    // The copy is on the disk before the source goes, so that a crash cannot lose both.
    std::string target_parent = parent_of(destination);
    int target_fd =
        copy_retry([&] { return open(target_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (target_fd >= 0) {
        int synced = syncfs(target_fd);
        int error = errno;
        close(target_fd);
        if (synced != 0)
            return rc_from_errno(error);
    }
    std::string parent = parent_of(source);
    int dir_fd = copy_retry([&] { return open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (dir_fd < 0) {
        *source_rc = rc_from_errno(errno);
        return RC_OK;
    }
    *source_rc = copy_remove_tree(dir_fd, last_name(source));
    close(dir_fd);
    return RC_OK;
}

// A rename that never replaces, for file systems that refuse RENAME_NOREPLACE: a hard
// link (which fails on an existing name) then the old name removed; where links cannot be
// made either, a check just before the rename.
int rename_without_replace(const std::string& source, const std::string& destination,
                           const struct stat& src_st) {
    if (!S_ISDIR(src_st.st_mode)) {
        if (copy_retry([&] { return link(source.c_str(), destination.c_str()); }) == 0) {
            if (copy_retry([&] { return unlink(source.c_str()); }) == 0)
                return RC_OK;
            int error = errno;
            unlink(destination.c_str()); // the same file under its second name
            return path_rc(error, source);
        }
        if (errno == EEXIST || errno == EXDEV)
            return errno == EEXIST ? RC_ACCESS_DENIED : RC_NOT_SAME_DEVICE;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return path_rc(errno, destination);
    }
    struct stat dst_st;
    if (lstat(destination.c_str(), &dst_st) == 0)
        return RC_ACCESS_DENIED;
    if (errno != ENOENT)
        return path_rc(errno, destination);
    if (copy_retry([&] { return rename(source.c_str(), destination.c_str()); }) == 0)
        return RC_OK;
    return errno == EXDEV ? RC_NOT_SAME_DEVICE : path_rc(errno, destination);
}

// True when directory st is the directory that would hold path, or above it.
bool holds_destination(const struct stat& st, const std::string& path) {
    std::string parent = parent_of(path);
    int fd = copy_retry([&] { return open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return false;
    bool holds = copy_dir_holds(st, fd);
    close(fd);
    return holds;
}

} // namespace

uint16_t files_attributes(const char* name, const struct stat& st, const struct stat* target) {
    const struct stat& s = (target != nullptr && S_ISLNK(st.st_mode)) ? *target : st;
    const char* base = name;
    for (const char* p = name; *p != 0; p++) {
        if (*p == '/' && p[1] != 0)
            base = p + 1;
    }
    uint16_t attr = 0;
    if (S_ISDIR(s.st_mode))
        attr |= 0x10;
    else if (S_ISREG(s.st_mode))
        attr |= 0x20;
    else if (!S_ISLNK(s.st_mode))
        attr |= 0x04;
    if (base[0] == '.' && !(base[1] == '.' && (base[2] == 0 || base[2] == '/')) && base[1] != 0)
        attr |= 0x02;
    if (!S_ISLNK(s.st_mode) && !(s.st_mode & S_IWUSR))
        attr |= 0x01;
    return attr;
}

int files_delete(const std::string& name) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0)
        return path_rc(errno, name);
    if (S_ISDIR(st.st_mode))
        return RC_ACCESS_DENIED;
    // Read-only by its mode bits, so that root is asked too.
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))
        return RC_ACCESS_DENIED;
    if (copy_retry([&] { return unlink(name.c_str()); }) != 0)
        return path_rc(errno, name);
    return RC_OK;
}

int files_force_delete(const std::string& name) {
    if (copy_retry([&] { return unlink(name.c_str()); }) != 0)
        return path_rc(errno, name);
    return RC_OK;
}

int files_delete_dir(const std::string& name) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0)
        return path_rc(errno, name);
    if (S_ISLNK(st.st_mode)) {
        // A link listed as a directory: the link goes, what it leads to stays.
        struct stat target;
        if (stat(name.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            return files_force_delete(name);
    }
    struct stat cwd;
    if (stat(".", &cwd) == 0 && copy_same_file(cwd, st))
        return RC_CURRENT_DIRECTORY;
    if (copy_retry([&] { return rmdir(name.c_str()); }) != 0)
        return errno == EINVAL ? RC_CURRENT_DIRECTORY : path_rc(errno, name);
    return RC_OK;
}

int files_create_dir(const std::string& name) {
    if (copy_retry([&] { return mkdir(name.c_str(), 0777); }) != 0)
        return errno == ENOENT ? RC_PATH_NOT_FOUND : path_rc(errno, name);
    return RC_OK;
}

int files_query_attr(const std::string& name, uint16_t* attr) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
        *attr = 0;
        return path_rc(errno, name);
    }
    struct stat target;
    bool have_target = S_ISLNK(st.st_mode) && stat(name.c_str(), &target) == 0;
    *attr = files_attributes(name.c_str(), st, have_target ? &target : nullptr);
    return RC_OK;
}

int files_set_attr(const std::string& name, uint16_t attr) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0)
        return path_rc(errno, name);
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attr & 0x01) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    if (wanted == mode)
        return RC_OK;
    if (copy_retry([&] { return chmod(name.c_str(), wanted); }) != 0)
        return path_rc(errno, name);
    return RC_OK;
}

bool files_is_directory(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int files_copy(const std::string& source, const std::string& destination, unsigned option,
               CopySet* set) {
    CopyJob* job = nullptr;
    int rc = copy_begin(source, destination, option & (COPY_REPLACE | COPY_LINK), &job);
    if (job != nullptr && set != nullptr)
        copy_join(job, set);
    while (rc == COPY_IN_PROGRESS)
        rc = copy_step(job);
    copy_end(job);
    return rc;
}

int files_move(const std::string& source, const std::string& destination, unsigned option) {
    int source_rc = RC_OK;
    int rc = files_move_reporting(source, destination, option, &source_rc);
    return rc != RC_OK ? rc : source_rc;
}

int files_move_reporting(const std::string& source, const std::string& destination, unsigned option,
                         int* source_rc, CopySet* set) {
    *source_rc = RC_OK;
    struct stat src_st;
    if (lstat(source.c_str(), &src_st) != 0)
        return path_rc(errno, source);
    struct stat dst_st;
    bool dst_exists = lstat(destination.c_str(), &dst_st) == 0;
    if (!dst_exists && errno != ENOENT)
        return path_rc(errno, destination);
    if (dst_exists && copy_same_file(dst_st, src_st)) {
        // The same file under another name (a hard link, a path through a link, another
        // case on a file system that ignores case): the system's rename leaves both.
        if (copy_retry([&] { return rename(source.c_str(), destination.c_str()); }) != 0)
            return path_rc(errno, destination);
        return RC_OK;
    }
    if (S_ISDIR(src_st.st_mode) && holds_destination(src_st, destination))
        return RC_SHARING_VIOLATION;
    if (!(option & MOVE_REPLACE)) {
        if (copy_retry([&] {
                return renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(),
                                 RENAME_NOREPLACE);
            }) == 0)
            return RC_OK;
        if (errno == EXDEV)
            return move_by_copy(source, destination, option, source_rc, set);
        if (errno == EINVAL) {
            int rc = rename_without_replace(source, destination, src_st);
            return rc == RC_NOT_SAME_DEVICE
                       ? move_by_copy(source, destination, option, source_rc, set)
                       : rc;
        }
        return errno == ENOENT ? path_rc(ENOENT, destination) : path_rc(errno, destination);
    }
    if (dst_exists && S_ISDIR(dst_st.st_mode) && !S_ISDIR(src_st.st_mode))
        return RC_ACCESS_DENIED; // a directory is never removed to make room for a file
    if (copy_retry([&] { return rename(source.c_str(), destination.c_str()); }) == 0)
        return RC_OK;
    if (errno == EXDEV)
        return move_by_copy(source, destination, option, source_rc, set);
    if (errno == ENOTDIR && dst_exists && S_ISDIR(src_st.st_mode)) {
        // A directory in place of a file: swap them in one step, then remove the file.
        if (copy_retry([&] {
                return renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(),
                                 RENAME_EXCHANGE);
            }) != 0)
            return rc_from_errno(errno);
        return files_force_delete(source);
    }
    return path_rc(errno, destination);
}
