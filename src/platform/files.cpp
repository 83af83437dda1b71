// File services over Linux: delete, copy, move, make and remove directories, attributes,
// each giving the return code the file operations act on.
#include "platform/files.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include "platform/copy.h"
#include "platform/system.h"

namespace {

// Where a name given relative to a directory lies: the directory that holds its last part
// (opened here when the name has a directory part of its own) and that last part.
struct Located {
    int fd = AT_FDCWD;
    bool owned = false;
    std::string name;
    Located() = default;
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;
    ~Located() {
        if (owned)
            system_close(&fd);
    }
};

// Finds the directory of a name relative to dir_fd (absolute names ignore dir_fd). Returns
// 0, or the code for a directory part that cannot be reached: 3 when it is missing.
int locate(int dir_fd, const std::string& path, Located* at) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        end--;
    size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    at->fd = dir_fd;
    if (slash == std::string::npos) {
        at->name = path.substr(0, end);
        return RC_OK;
    }
    at->name = slash + 1 < end ? path.substr(slash + 1, end - slash - 1) : std::string(".");
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    int fd = system_retry(
        [&] { return openat(dir_fd, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        int error = errno;
        return error == ENOENT || error == ENOTDIR ? rc_with_cause(RC_PATH_NOT_FOUND, error)
                                                   : rc_from_errno(error);
    }
    at->fd = fd;
    at->owned = true;
    return RC_OK;
}

// The code for a failure on a located name: "file not found" becomes "path not found" when
// the directory that should hold the name is gone.
int name_rc(int error, const Located& at) {
    if (error == ENOENT && !files_directory_alive(at.fd))
        return rc_with_cause(RC_PATH_NOT_FOUND, error);
    return rc_from_errno(error);
}

bool stat_located(const Located& at, struct stat* st, int flags) {
    return system_retry([&] { return fstatat(at.fd, at.name.c_str(), st, flags); }) == 0;
}

// Starts moving a tree to another file system: the whole copy first (in steps), the
// source removed by finish_move only once the copy is complete.
// With by_rename, on one file system: a directory merged into an existing one by renames.
int begin_move_by_copy(const Located& source, const Located& destination, unsigned option,
                       CopySet* set, FilesTransfer* transfer, bool by_rename = false) {
    unsigned copy_option = COPY_AS_MOVE | ((option & MOVE_REPLACE) ? COPY_REPLACE : 0) |
                           ((option & MOVE_ASK) ? COPY_ASK : 0) | (by_rename ? COPY_BY_RENAME : 0) |
                           (option & (COPY_KEEP_CHANGED | COPY_RESUME));
    CopyJob* job = nullptr;
    int rc =
        copy_begin_at(source.fd, source.name, destination.fd, destination.name, copy_option, &job);
    if (job == nullptr)
        return rc;
    if (set != nullptr)
        copy_join(job, set);
    transfer->source_dir =
        system_retry([&] { return openat(source.fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    transfer->destination_dir = system_retry(
        [&] { return openat(destination.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    transfer->source = source.name;
    transfer->job = job;
    transfer->move = true;
    transfer->set = set;
    return COPY_IN_PROGRESS;
}

// After the whole copy of a move: the copy is put on the disk, then the source removed,
// entry by entry as the record of the copy has them, each only where it is still what was
// copied; the rest is counted in the transfer's set. A source that cannot be removed then
// leaves 0 with the removal's code in *source_rc: the move itself has happened.
int finish_move(FilesTransfer* transfer, const CopyRecord& record, int* source_rc) {
    // The copy is on the disk before the source goes, so that a crash cannot lose both.
    if (transfer->destination_dir >= 0 && syncfs(transfer->destination_dir) != 0)
        return rc_from_errno(errno);
    if (transfer->source_dir < 0) {
        *source_rc = RC_GENERAL_FAILURE;
        return RC_OK;
    }
    CopyKept own;
    CopyKept* kept = transfer->set != nullptr ? &transfer->set->kept : &own;
    FilesResult removed = copy_remove_copied(transfer->source_dir, record, kept);
    *source_rc = removed.ok() ? RC_OK : rc_with_cause(removed.rc, removed.cause);
    return RC_OK;
}

void close_transfer(FilesTransfer* transfer) {
    system_close(&transfer->source_dir);
    system_close(&transfer->destination_dir);
    *transfer = FilesTransfer();
}

// A rename that never replaces, for file systems that refuse RENAME_NOREPLACE: a hard
// link (which fails on an existing name) then the old name removed; where links cannot be
// made either, a check just before the rename.
int rename_without_replace(const Located& source, const Located& destination,
                           const struct stat& src_st) {
    const char* from = source.name.c_str();
    const char* to = destination.name.c_str();
    if (!S_ISDIR(src_st.st_mode)) {
        if (system_retry([&] { return linkat(source.fd, from, destination.fd, to, 0); }) == 0) {
            if (system_retry([&] { return unlinkat(source.fd, from, 0); }) == 0)
                return RC_OK;
            int error = errno;
            unlinkat(destination.fd, to, 0); // the same file under its second name
            return name_rc(error, source);
        }
        if (errno == EEXIST || errno == EXDEV)
            return errno == EEXIST ? RC_ACCESS_DENIED : RC_NOT_SAME_DEVICE;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return name_rc(errno, destination);
    }
    struct stat dst_st;
    if (stat_located(destination, &dst_st, AT_SYMLINK_NOFOLLOW))
        return rc_with_cause(RC_ACCESS_DENIED, EEXIST);
    if (errno != ENOENT)
        return name_rc(errno, destination);
    if (system_retry([&] { return renameat(source.fd, from, destination.fd, to); }) == 0)
        return RC_OK;
    return errno == EXDEV ? RC_NOT_SAME_DEVICE : name_rc(errno, destination);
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
        attr |= ATTR_DIRECTORY;
    else if (S_ISREG(s.st_mode))
        attr |= ATTR_ARCHIVE;
    else if (!S_ISLNK(s.st_mode))
        attr |= ATTR_SYSTEM;
    if (base[0] == '.' && !(base[1] == '.' && (base[2] == 0 || base[2] == '/')) && base[1] != 0)
        attr |= ATTR_HIDDEN;
    if (!S_ISLNK(s.st_mode) && !(s.st_mode & S_IWUSR))
        attr |= ATTR_READONLY;
    return attr;
}

int files_delete(const std::string& name) {
    return files_delete_at(AT_FDCWD, name);
}

int files_delete_at(int dir_fd, const std::string& name) {
    Located at;
    if (int rc = locate(dir_fd, name, &at); rc != RC_OK)
        return rc;
    struct stat st;
    if (!stat_located(at, &st, AT_SYMLINK_NOFOLLOW))
        return name_rc(errno, at);
    if (S_ISDIR(st.st_mode))
        return rc_with_cause(RC_ACCESS_DENIED, EISDIR);
    // Read-only by its mode bits, so that root is asked too.
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))
        return rc_with_cause(RC_ACCESS_DENIED, CAUSE_READ_ONLY);
    if (system_retry([&] { return unlinkat(at.fd, at.name.c_str(), 0); }) != 0)
        return name_rc(errno, at);
    return RC_OK;
}

int files_force_delete(const std::string& name) {
    return files_force_delete_at(AT_FDCWD, name);
}

int files_force_delete_at(int dir_fd, const std::string& name) {
    Located at;
    if (int rc = locate(dir_fd, name, &at); rc != RC_OK)
        return rc;
    if (system_retry([&] { return unlinkat(at.fd, at.name.c_str(), 0); }) != 0)
        return name_rc(errno, at);
    return RC_OK;
}

int files_delete_dir(const std::string& name) {
    return files_delete_dir_at(AT_FDCWD, name);
}

int files_delete_dir_at(int dir_fd, const std::string& name) {
    Located at;
    if (int rc = locate(dir_fd, name, &at); rc != RC_OK)
        return rc;
    struct stat st;
    if (!stat_located(at, &st, AT_SYMLINK_NOFOLLOW))
        return name_rc(errno, at);
    if (S_ISLNK(st.st_mode)) {
        // A link listed as a directory: the link goes, what it leads to stays.
        struct stat target;
        if (stat_located(at, &target, 0) && S_ISDIR(target.st_mode))
            return files_force_delete_at(at.fd, at.name);
    }
    struct stat cwd;
    if (stat(".", &cwd) == 0 && copy_same_file(cwd, st))
        return RC_CURRENT_DIRECTORY;
    if (system_retry([&] { return unlinkat(at.fd, at.name.c_str(), AT_REMOVEDIR); }) != 0)
        return errno == EINVAL ? RC_CURRENT_DIRECTORY : name_rc(errno, at);
    return RC_OK;
}

int files_create_dir(const std::string& name) {
    return files_create_dir_at(AT_FDCWD, name);
}

int files_create_dir_at(int dir_fd, const std::string& name) {
    Located at;
    if (int rc = locate(dir_fd, name, &at); rc != RC_OK)
        return rc;
    if (system_retry([&] { return mkdirat(at.fd, at.name.c_str(), 0777); }) != 0)
        return errno == ENOENT ? rc_with_cause(RC_PATH_NOT_FOUND, ENOENT) : name_rc(errno, at);
    return RC_OK;
}

FilesResult files_create_dirs_at(int dir_fd, const std::string& path, std::string* failed) {
    failed->clear();
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> names;
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t end = rest.find('/');
        std::string_view name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (name == "..")
            return files_result_from_errno(EINVAL);
        if (!name.empty() && name != ".")
            names.emplace_back(name);
    }
    std::string reached = absolute ? std::string(1, '/') : std::string();
    if (names.empty()) {
        *failed = absolute ? reached : std::string(1, '.');
        return files_result_from_errno(EEXIST);
    }
    SystemFd holder;
    int at = dir_fd;
    if (absolute) {
        holder.reset(system_retry([] { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        if (!holder) {
            *failed = reached;
            return files_result_from_errno(errno);
        }
        at = holder.get();
    }
    for (size_t i = 0; i < names.size(); i++) {
        const std::string& name = names[i];
        if (!reached.empty() && reached.back() != '/')
            reached += '/';
        reached += name;
        const bool last = i + 1 == names.size();
        int made = system_retry([&] { return mkdirat(at, name.c_str(), 0777); });
        int error = made == 0 ? 0 : errno;
        if (error != 0 && (error != EEXIST || last)) {
            *failed = reached;
            return error == ENOENT ? files_result(RC_PATH_NOT_FOUND, ENOENT)
                                   : files_result_from_errno(error);
        }
        if (last)
            break;
        const int follow = made == 0 ? O_NOFOLLOW : 0;
        SystemFd next(system_retry(
            [&] { return openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | follow); }));
        if (!next) {
            // Something that is no directory stands where one was asked for.
            int cause = errno == ENOTDIR && made != 0 ? EEXIST : errno;
            *failed = reached;
            return files_result_from_errno(cause);
        }
        holder = std::move(next);
        at = holder.get();
    }
    return FilesResult{};
}

int files_query_attr(const std::string& name, uint16_t* attr) {
    return files_query_attr_at(AT_FDCWD, name, attr);
}

int files_query_attr_at(int dir_fd, const std::string& name, uint16_t* attr) {
    *attr = 0;
    Located at;
    if (int rc = locate(dir_fd, name, &at); rc != RC_OK)
        return rc;
    struct stat st;
    if (!stat_located(at, &st, AT_SYMLINK_NOFOLLOW))
        return name_rc(errno, at);
    struct stat target;
    bool have_target = S_ISLNK(st.st_mode) && stat_located(at, &target, 0);
    *attr = files_attributes(at.name.c_str(), st, have_target ? &target : nullptr);
    return RC_OK;
}

int files_set_attr(const std::string& name, uint16_t attr) {
    return files_set_attr_at(AT_FDCWD, name, attr);
}

int files_set_attr_at(int dir_fd, const std::string& name, uint16_t attr) {
    Located at;
    if (int rc = locate(dir_fd, name, &at); rc != RC_OK)
        return rc;
    // One descriptor from the look to the change, taken without following a link: the mode
    // changed is that of the file whose mode was read, never of one a link leads to.
    SystemFd held(system_retry(
        [&] { return openat(at.fd, at.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!held)
        return name_rc(errno, at);
    struct stat st;
    if (fstat(held.get(), &st) != 0)
        return rc_from_errno(errno);
    if (S_ISLNK(st.st_mode))
        return rc_with_cause(RC_ACCESS_DENIED, EOPNOTSUPP); // a link has no mode of its own
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attr & ATTR_READONLY) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    if (wanted == mode)
        return RC_OK;
    // A descriptor that only names the file (O_PATH) is changed through its /proc name,
    // which leads to that file and nowhere else.
    std::string held_path = "/proc/self/fd/" + std::to_string(held.get());
    if (system_retry([&] { return chmod(held_path.c_str(), wanted); }) != 0)
        return rc_from_errno(errno);
    return RC_OK;
}

bool files_is_directory(const std::string& name) {
    return files_is_directory_at(AT_FDCWD, name);
}

bool files_is_directory_at(int dir_fd, const std::string& name) {
    struct stat st;
    return system_retry([&] { return fstatat(dir_fd, name.c_str(), &st, 0); }) == 0 &&
           S_ISDIR(st.st_mode);
}

bool files_lstat_at(int dir_fd, const std::string& name, struct stat* st) {
    return system_retry([&] { return fstatat(dir_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW); }) ==
           0;
}

bool files_directory_alive(int dir_fd) {
    struct stat st;
    if (system_retry([&] { return fstatat(dir_fd, "", &st, AT_EMPTY_PATH); }) != 0)
        return false;
    // A removed directory keeps its inode while it is open, with no links left.
    return S_ISDIR(st.st_mode) && st.st_nlink > 0;
}

namespace {

// Where the source and the destination of a transfer lie; RC_OK or the first one's code.
int locate_both(int source_dir, const std::string& source, int destination_dir,
                const std::string& destination, Located* from, Located* to) {
    int rc = locate(source_dir, source, from);
    return rc == RC_OK ? locate(destination_dir, destination, to) : rc;
}

// Runs a begun transfer to its end in one go; rc is what its begin returned.
int run_transfer(FilesTransfer* transfer, int rc, int* source_rc) {
    while (rc == COPY_IN_PROGRESS)
        rc = files_transfer_step(transfer);
    return transfer->job != nullptr ? files_transfer_end(transfer, false, source_rc) : rc;
}

} // namespace

int files_copy(const std::string& source, const std::string& destination, unsigned option,
               CopySet* set) {
    return files_copy_at(AT_FDCWD, source, AT_FDCWD, destination, option, set);
}

int files_copy_at(int source_dir, const std::string& source, int destination_dir,
                  const std::string& destination, unsigned option, CopySet* set) {
    FilesTransfer transfer;
    int rc = files_copy_begin_at(source_dir, source, destination_dir, destination, option, set,
                                 &transfer);
    int source_rc = RC_OK;
    return run_transfer(&transfer, rc, &source_rc);
}

int files_copy_begin_at(int source_dir, const std::string& source, int destination_dir,
                        const std::string& destination, unsigned option, CopySet* set,
                        FilesTransfer* transfer) {
    *transfer = FilesTransfer();
    Located from;
    Located to;
    int rc = locate_both(source_dir, source, destination_dir, destination, &from, &to);
    if (rc != RC_OK)
        return rc;
    CopyJob* job = nullptr;
    rc = copy_begin_at(from.fd, from.name, to.fd, to.name,
                       option & (COPY_REPLACE | COPY_LINK | COPY_ASK | COPY_KEEP_CHANGED | COPY_RESUME),
                       &job);
    if (job != nullptr && set != nullptr)
        copy_join(job, set);
    transfer->job = job;
    return rc;
}

int files_transfer_step(FilesTransfer* transfer) {
    return copy_step(transfer->job);
}

bool files_transfer_question(const FilesTransfer* transfer, CopyQuestion* question) {
    return transfer->job != nullptr && copy_question(transfer->job, question);
}

void files_transfer_answer(FilesTransfer* transfer, CopyAnswer answer) {
    if (transfer->job != nullptr)
        copy_answer(transfer->job, answer);
}

int files_transfer_end(FilesTransfer* transfer, bool stop, int* source_rc) {
    *source_rc = RC_OK;
    int rc;
    CopyRecord record;
    if (transfer->move && transfer->job != nullptr)
        copy_take_record(transfer->job, &record);
    if (stop && !transfer->move)
        rc = copy_stop(transfer->job);
    else
        rc = copy_end(transfer->job); // a move stopped part-way: all it wrote is removed
    transfer->job = nullptr;
    if (rc == RC_OK && transfer->move)
        rc = finish_move(transfer, record, source_rc);
    close_transfer(transfer);
    return rc;
}

int files_move(const std::string& source, const std::string& destination, unsigned option) {
    return files_move_at(AT_FDCWD, source, AT_FDCWD, destination, option);
}

int files_move_at(int source_dir, const std::string& source, int destination_dir,
                  const std::string& destination, unsigned option) {
    int source_rc = RC_OK;
    int rc = files_move_reporting_at(source_dir, source, destination_dir, destination, option,
                                     &source_rc);
    return rc != RC_OK ? rc : source_rc;
}

int files_move_reporting(const std::string& source, const std::string& destination, unsigned option,
                         int* source_rc, CopySet* set) {
    return files_move_reporting_at(AT_FDCWD, source, AT_FDCWD, destination, option, source_rc, set);
}

int files_move_reporting_at(int source_dir, const std::string& source, int destination_dir,
                            const std::string& destination, unsigned option, int* source_rc,
                            CopySet* set) {
    *source_rc = RC_OK;
    FilesTransfer transfer;
    int rc = files_move_begin_at(source_dir, source, destination_dir, destination, option, set,
                                 &transfer);
    return run_transfer(&transfer, rc, source_rc);
}

int files_move_begin_at(int source_dir, const std::string& source, int destination_dir,
                        const std::string& destination, unsigned option, CopySet* set,
                        FilesTransfer* transfer) {
    *transfer = FilesTransfer();
    Located from;
    Located to;
    int rc = locate_both(source_dir, source, destination_dir, destination, &from, &to);
    if (rc != RC_OK)
        return rc;
    const char* from_name = from.name.c_str();
    const char* to_name = to.name.c_str();
    struct stat src_st;
    if (!stat_located(from, &src_st, AT_SYMLINK_NOFOLLOW))
        return name_rc(errno, from);
    struct stat dst_st;
    bool dst_exists = stat_located(to, &dst_st, AT_SYMLINK_NOFOLLOW);
    if (!dst_exists && errno != ENOENT)
        return name_rc(errno, to);
    if (dst_exists && copy_same_file(dst_st, src_st)) {
        // The same name reached another way (a path through a link) changes nothing; another
        // case of it on a file system that ignores case is renamed. Another name of the same
        // file (a hard link) would be left as it is by the system's rename: that is said.
        struct stat from_dir;
        struct stat to_dir;
        bool same_dir = fstatat(from.fd, "", &from_dir, AT_EMPTY_PATH) == 0 &&
                        fstatat(to.fd, "", &to_dir, AT_EMPTY_PATH) == 0 &&
                        copy_same_file(from_dir, to_dir);
        if (!S_ISDIR(src_st.st_mode) && !(same_dir && strcasecmp(from_name, to_name) == 0))
            return rc_with_cause(RC_SHARING_VIOLATION, CAUSE_SAME_FILE);
        if (system_retry([&] { return renameat(from.fd, from_name, to.fd, to_name); }) != 0)
            return name_rc(errno, to);
        return RC_OK;
    }
    if (S_ISDIR(src_st.st_mode) && copy_dir_holds(src_st, to.fd))
        return rc_with_cause(RC_SHARING_VIOLATION, CAUSE_INTO_ITSELF);
    if (!(option & MOVE_REPLACE)) {
        if (system_retry([&] {
                return renameat2(from.fd, from_name, to.fd, to_name, RENAME_NOREPLACE);
            }) == 0)
            return RC_OK;
        if (errno == EXDEV)
            return begin_move_by_copy(from, to, option, set, transfer);
        if (errno == EINVAL) {
            rc = rename_without_replace(from, to, src_st);
            return rc == RC_NOT_SAME_DEVICE ? begin_move_by_copy(from, to, option, set, transfer)
                                            : rc;
        }
        return name_rc(errno, to);
    }
    if (dst_exists && S_ISDIR(dst_st.st_mode) && !S_ISDIR(src_st.st_mode))
        return rc_with_cause(RC_ACCESS_DENIED, EISDIR); // no directory makes room for a file
    if (system_retry([&] { return renameat(from.fd, from_name, to.fd, to_name); }) == 0)
        return RC_OK;
    if (errno == EXDEV)
        return begin_move_by_copy(from, to, option, set, transfer);
    if ((errno == ENOTEMPTY || errno == EEXIST) && (option & MOVE_ASK) && dst_exists &&
        S_ISDIR(src_st.st_mode) && S_ISDIR(dst_st.st_mode))
        // A directory onto one that holds anything: what it holds is merged into it.
        return begin_move_by_copy(from, to, option, set, transfer, true);
    if (errno == ENOTDIR && dst_exists && S_ISDIR(src_st.st_mode)) {
        // A directory in place of a file: swap them in one step, then remove the file.
        if (system_retry([&] {
                return renameat2(from.fd, from_name, to.fd, to_name, RENAME_EXCHANGE);
            }) != 0)
            return rc_from_errno(errno);
        return files_force_delete_at(from.fd, from.name);
    }
    return name_rc(errno, to);
}
