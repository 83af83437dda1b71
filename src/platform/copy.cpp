// The copy engine: a file or a tree copied in bounded steps relative to directory
// descriptors (any depth), holes kept, links as links, nothing left behind by a failure;
// and the removal of trees at any depth.
#include "platform/copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/system.h"

int copy_list_names(int dir_fd, std::vector<std::string>* names) {
    int fd = system_retry([&] { return openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return errno;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        int error = errno;
        system_close(&fd);
        return error;
    }
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        const char* n = entry->d_name;
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
            names->emplace_back(n);
        errno = 0;
    }
    int error = errno;
    closedir(dir);
    return error;
}

namespace {

constexpr uint64_t STEP_BYTES = 16u << 20;     // data copied by one step at most
constexpr uint64_t MIN_STEP_BYTES = 64u << 10; // the least a caller may ask one step to copy
constexpr size_t BUFFER_BYTES = 1u << 20;      // block of the read/write fallback
constexpr size_t OPEN_LEVELS = 48;             // directory levels that keep their descriptors
constexpr int STEP_MORE = 0;                   // internal: the step did its piece of work
constexpr int STEP_DONE = -2;                  // internal: nothing is left to do
constexpr int NOT_LINKED = -3;                 // internal: no link made, the file is copied
constexpr int STEP_ASKS = -4;                  // internal: waiting on the answer to a question

// What a test runs between making a link or a special file and giving it its attributes.
std::function<void(int dir_fd, const std::string& name)> made_hook;

// Opens the directory that holds an entry, for lookups relative to it. A missing
// directory of the path is "path not found".
int open_parent(const std::string& path, int* fd, std::string* name) {
    std::string parent;
    system_split_path(path, &parent, name);
    *fd = system_retry([&] { return open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (*fd >= 0)
        return RC_OK;
    return errno == ENOENT ? RC_PATH_NOT_FOUND : rc_from_errno(errno);
}

// A descriptor of the caller's directory for the job to keep (the working directory where
// the caller names it by AT_FDCWD).
int hold_directory(int dir_fd) {
    if (dir_fd == AT_FDCWD)
        return system_retry([] { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    return fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
}

// Opens a subdirectory for reading its names, never through a link.
int open_child_dir(int dir_fd, const std::string& name, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    return system_retry([&] { return openat(dir_fd, name.c_str(), flags); });
}

// Reads every name of a directory but "." and "..". Returns 0 or a return code.
int list_names(int dir_fd, std::vector<std::string>* names) {
    int error = copy_list_names(dir_fd, names);
    return error == 0 ? RC_OK : rc_from_errno(error);
}

// Opens the parent of a directory again through "..", checking that it is still the one
// that was left (its device and inode).
int reopen_parent(int child_fd, dev_t dev, ino_t ino, int flags) {
    int fd = system_retry([&] { return openat(child_fd, "..", flags | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino) {
        system_close(&fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// A name no one else uses beside the destination while it is being written.
std::string temp_name(unsigned attempt) {
    static unsigned counter = 0;
    return ".qz-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(attempt);
}

// One directory level of a tree being removed.
struct RemoveFrame {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name; // in the parent
    std::vector<std::string> names;
    size_t next = 0;
};

// Closes a removal level, making sure its parent's descriptor is open again.
bool remove_pop(std::vector<RemoveFrame>& stack) {
    bool ok = true;
    if (stack.size() >= 2) {
        RemoveFrame& parent = stack[stack.size() - 2];
        if (parent.fd < 0) {
            parent.fd = reopen_parent(stack.back().fd, parent.dev, parent.ino, O_RDONLY);
            ok = parent.fd >= 0;
        }
    }
    system_close(&stack.back().fd);
    stack.pop_back();
    return ok;
}

// Opens a directory level for removal, never through a link, and reads its names; returns
// 0 or the errno value of the failure. A directory on another file system than the top of
// the tree (a mount point inside it) is not entered: EXDEV.
int remove_push(std::vector<RemoveFrame>& stack, int dir_fd, const std::string& name) {
    RemoveFrame frame;
    frame.fd = open_child_dir(dir_fd, name, false);
    if (frame.fd < 0)
        return errno;
    struct stat st;
    int error = fstat(frame.fd, &st) == 0 ? 0 : errno;
    if (error == 0 && !stack.empty() && st.st_dev != stack.front().dev)
        error = EXDEV;
    if (error == 0 && list_names(frame.fd, &frame.names) != RC_OK)
        error = errno != 0 ? errno : EIO;
    if (error != 0) {
        system_close(&frame.fd);
        return error;
    }
    frame.dev = st.st_dev;
    frame.ino = st.st_ino;
    frame.name = name;
    stack.push_back(std::move(frame));
    if (stack.size() > OPEN_LEVELS)
        system_close(&stack[stack.size() - 1 - OPEN_LEVELS].fd);
    return 0;
}

// One directory level of a tree being copied: the source and destination directories.
struct Frame {
    int src_fd = -1;
    int dst_fd = -1;
    struct stat src_st; // the source directory
    struct stat dst_st; // the destination directory
    std::vector<std::string> names;
    size_t next = 0;
    bool merge = false;               // the destination directory was there before
    bool inherits_acl = false;        // the destination gives new entries ACLs of its own
    bool record = false;              // parent is merged: note this entry once it is complete
    std::string work_name;            // the destination's name in its parent while copying
    std::string final_name;           // its name when complete
    std::vector<std::string> created; // entries made here when merged, removed on failure
    size_t copied_at = 0;             // a move: this directory's place in the job's record
};

// The file being copied now.
struct FileCopy {
    bool active = false;
    int src_fd = -1;
    int dst_fd = -1;
    int dir_fd = -1; // the destination directory (owned by a frame or the job)
    struct stat st;
    bool unnamed = false;  // written with no name at all (O_TMPFILE) until it is whole
    bool replaces = false; // takes the place of an existing entry when whole
    std::string work_name; // the temporary name it is written under when not unnamed
    std::string final_name;
    bool record = false;
    gid_t made_gid = 0;        // the group it got when it was made
    bool inherits_acl = false; // its directory gave it an ACL of its own
    std::string link_path;     // with other names in the tree: its path from the link root
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t segment_end = 0;
    uint64_t written_end = 0; // end of the last data written to the destination
    bool tail = false;        // reading past the reported size until end of file
};

// How a destination entry is to be written.
enum class Placement {
    fresh,    // the name is free: created there directly
    merge,    // an existing directory that the copy fills
    via_temp, // written under a temporary name, then put in place of what is there
    skip,     // left out: the destination keeps what it has
    done,     // resumed: the destination holds the source's copy already
};

// What is done with an entry of a merged directory that is already in the destination
// (COPY_ASK): asked about, replaced, or replaced only where it is older than the source.
enum class Clash { ask, replace, older };

// The answer given for an entry: none yet, replace it, leave it, or by its time (Older only).
enum class Decided { none, replace, skip, by_time };

// The entry a job waits on the answer for, as it was when asked.
struct Asked {
    bool active = false;
    bool answered = false;
    CopyAnswer answer = COPY_ANSWER_SKIP;
    std::string name; // in the deepest directory level
    CopyQuestion question;
};

} // namespace

struct CopyJob {
    int src_parent = -1;
    int dst_parent = -1;
    std::string src_name;
    std::string dst_name;
    bool replace = false;
    bool as_move = false;
    bool keep_changed = false; // COPY_KEEP_CHANGED
    bool resume = false;       // COPY_RESUME
    uid_t user = 0;            // the process's, which every copied entry's owner is compared with
    gid_t group = 0;
    bool privileged = false; // may give files away (root)
    bool link_top = false;   // a link named as the source is copied as the link
    bool asks = false;       // COPY_ASK: entries already in a merged directory are asked about
    bool by_rename = false;  // COPY_BY_RENAME: entries are renamed into the destination
    Clash clash = Clash::ask;
    Asked asked;
    struct stat src_st;
    struct stat dst_parent_st;
    bool top_inherits_acl = false;
    Placement top_placement = Placement::fresh;
    bool started = false;
    bool finished = false;
    int result = RC_OK;
    int soft_error = RC_OK;
    std::vector<Frame> stack;
    FileCopy file;
    std::unique_ptr<char[]> buffer;
    bool read_write = false; // copy_file_range refused: plain reads and writes
    bool try_clone = true;
    bool try_unnamed = true;    // O_TMPFILE not refused yet by the destination
    bool link_by_empty = false; // linkat AT_EMPTY_PATH is allowed (else through /proc)
    uint64_t bytes_copied = 0;
    uint64_t bytes_passed = 0; // sizes of the files finished, holes included
    uint64_t files_copied = 0;
    uint64_t step_bytes = STEP_BYTES;
    std::string current;
    CopySet own;                   // what the job keeps to itself unless it joins a set
    CopySet* set = &own;           // what it could not keep, the files with several names
    std::vector<char> xattr_names; // buffers of the extended attributes being copied
    std::vector<char> xattr_value;
    CopyRecord record; // a move: every entry copied, as it was read
};

namespace {

// The mode bits a copy keeps: set-user-ID and set-group-ID only where the copy has the
// owner and the group they were meant for.
mode_t kept_mode(const struct stat& st, bool uid_kept, bool gid_kept) {
    mode_t mode = st.st_mode & 07777;
    if (!uid_kept)
        mode &= ~S_ISUID;
    if (!gid_kept)
        mode &= ~S_ISGID;
    return mode;
}

// Counts an entry that lost something of one kind; the first one is named.
void note_loss(CopyJob* job, CopyLossKind kind, const std::string& name, int error) {
    CopyLosses& losses = job->set->losses;
    if (losses.count[kind]++ == 0) {
        losses.first[kind] = name;
        losses.error[kind] = error;
    }
}

// Gives a copy the source's owner and group, through chown_to(uid, gid) (0 or -1 with
// errno): both where the process may give files away, else the group alone where the user
// belongs to it, as far as they differ from what the copy got when it was made (the
// process's own, or the group of a set-group-ID directory). Says what the copy has now.
template <typename Chown>
void keep_owner(CopyJob* job, const struct stat& st, const std::string& name, gid_t made_gid,
                Chown chown_to, bool* uid_kept, bool* gid_kept) {
    *uid_kept = st.st_uid == job->user;
    *gid_kept = st.st_gid == made_gid;
    if (*uid_kept && *gid_kept)
        return;
    if (job->privileged) {
        if (chown_to(st.st_uid, st.st_gid) == 0)
            *uid_kept = *gid_kept = true;
        else
            note_loss(job, LOST_OWNERS, name, errno);
        return;
    }
    // Another user's file stays this user's, as the system allows no more.
    *gid_kept = chown_to(static_cast<uid_t>(-1), st.st_gid) == 0;
}

// Where extended attributes are read or written: an open descriptor, or for a link or a
// special file (never opened) a name through /proc: its name in its directory (a source,
// the name itself never followed), or the /proc name of a descriptor that holds it (a copy
// just made, followed to the entry held and nowhere else).
struct XattrPlace {
    int fd = -1;
    std::string path;
    bool follow = false;
};

XattrPlace xattr_fd(int fd) {
    XattrPlace place;
    place.fd = fd;
    return place;
}

XattrPlace xattr_at(int dir_fd, const std::string& name) {
    XattrPlace place;
    place.path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
    return place;
}

// The /proc name of a descriptor: followed, it leads to the file the descriptor holds, even
// one held by O_PATH (a link itself, or a special file never opened).
std::string held_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

XattrPlace xattr_held(int fd) {
    XattrPlace place;
    place.path = held_path(fd);
    place.follow = true;
    return place;
}

ssize_t xattr_list(const XattrPlace& at, char* names, size_t size) {
    return system_retry([&] {
        return at.fd >= 0  ? flistxattr(at.fd, names, size)
               : at.follow ? listxattr(at.path.c_str(), names, size)
                           : llistxattr(at.path.c_str(), names, size);
    });
}

ssize_t xattr_get(const XattrPlace& at, const char* name, char* value, size_t size) {
    return system_retry([&] {
        return at.fd >= 0  ? fgetxattr(at.fd, name, value, size)
               : at.follow ? getxattr(at.path.c_str(), name, value, size)
                           : lgetxattr(at.path.c_str(), name, value, size);
    });
}

int xattr_set(const XattrPlace& at, const char* name, const char* value, size_t size) {
    return system_retry([&] {
        return at.fd >= 0  ? fsetxattr(at.fd, name, value, size, 0)
               : at.follow ? setxattr(at.path.c_str(), name, value, size, 0)
                           : lsetxattr(at.path.c_str(), name, value, size, 0);
    });
}

void xattr_remove(const XattrPlace& at, const char* name) {
    if (at.fd >= 0)
        fremovexattr(at.fd, name);
    else if (at.follow)
        removexattr(at.path.c_str(), name);
    else
        lremovexattr(at.path.c_str(), name);
}

// Reads a list or a value into buffer, growing it as needed; -1 with errno on failure.
template <typename Read> ssize_t read_grown(std::vector<char>& buffer, Read read) {
    if (buffer.empty())
        buffer.resize(4096);
    for (;;) {
        ssize_t n = read(buffer.data(), buffer.size());
        if (n >= 0 || errno != ERANGE)
            return n;
        ssize_t wanted = read(nullptr, 0);
        if (wanted < 0)
            return -1;
        buffer.resize(static_cast<size_t>(wanted) + 256);
    }
}

constexpr char ACL_ACCESS[] = "system.posix_acl_access";
constexpr char ACL_DEFAULT[] = "system.posix_acl_default";

// True when a directory gives the entries made in it ACLs of its own (a default ACL).
bool gives_acl(const XattrPlace& dir) {
    return xattr_get(dir, ACL_DEFAULT, nullptr, 0) > 0;
}

// Copies every extended attribute the process may write from a source entry to its copy,
// POSIX ACLs among them (as the attributes that hold them); an ACL the copy got from its
// directory that the source does not have is taken away again. What the destination
// refuses is counted, what this process may not write (another namespace) left out.
void keep_xattrs(CopyJob* job, const XattrPlace& src, const XattrPlace& dst,
                 const std::string& name, bool is_dir, bool inherited_acl) {
    ssize_t length = read_grown(
        job->xattr_names, [&](char* names, size_t size) { return xattr_list(src, names, size); });
    bool has_access = false;
    bool has_default = false;
    int lost[2] = {0, 0}; // the first error: extended attributes, ACLs
    for (ssize_t at = 0; at < length;) {
        const char* key = job->xattr_names.data() + at;
        at += static_cast<ssize_t>(strlen(key)) + 1;
        bool acl = strncmp(key, "system.posix_acl_", 17) == 0;
        has_access |= strcmp(key, ACL_ACCESS) == 0;
        has_default |= strcmp(key, ACL_DEFAULT) == 0;
        ssize_t size = read_grown(job->xattr_value, [&](char* value, size_t room) {
            return xattr_get(src, key, value, room);
        });
        if (size < 0)
            continue; // gone since it was listed, or not readable by this process
        if (xattr_set(dst, key, job->xattr_value.data(), static_cast<size_t>(size)) == 0)
            continue;
        if (errno == EPERM || errno == EACCES)
            continue; // a namespace this process may not write
        if (lost[acl] == 0)
            lost[acl] = errno;
    }
    if (inherited_acl) {
        if (!has_access)
            xattr_remove(dst, ACL_ACCESS);
        if (is_dir && !has_default)
            xattr_remove(dst, ACL_DEFAULT);
    }
    if (lost[0] != 0)
        note_loss(job, LOST_XATTRS, name, lost[0]);
    if (lost[1] != 0)
        note_loss(job, LOST_ACLS, name, lost[1]);
}

// The group an entry made now in the destination gets: the process's, or that of a
// set-group-ID directory.
gid_t made_gid(const CopyJob* job) {
    const struct stat& dir = job->stack.empty() ? job->dst_parent_st : job->stack.back().dst_st;
    return (dir.st_mode & S_ISGID) ? dir.st_gid : job->group;
}

// True when the directory entries are made in now gives them ACLs of its own.
bool top_inherits(const CopyJob* job) {
    return job->stack.empty() ? job->top_inherits_acl : job->stack.back().inherits_acl;
}

// A copy being given its mode and times: an open file or directory, or an entry held by a
// descriptor that only names it (O_PATH: a link or a special file, never opened), changed
// through its /proc name.
struct HeldCopy {
    int fd = -1;
    bool by_proc = false;
};

// Gives a copy its mode; one the destination refuses is counted, unless the copy has that
// mode all the same.
void keep_mode(CopyJob* job, const HeldCopy& copy, mode_t mode, const std::string& name) {
    std::string path = copy.by_proc ? held_path(copy.fd) : std::string();
    int rc = system_retry(
        [&] { return copy.by_proc ? chmod(path.c_str(), mode) : fchmod(copy.fd, mode); });
    if (rc == 0)
        return;
    int error = errno;
    struct stat st;
    if (fstat(copy.fd, &st) == 0 && (st.st_mode & 07777) == mode)
        return;
    note_loss(job, LOST_MODES, name, error);
}

// Gives a copy its source's access and modification times; a refusal is counted.
void keep_times(CopyJob* job, const HeldCopy& copy, const struct stat& source,
                const std::string& name) {
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    std::string path = copy.by_proc ? held_path(copy.fd) : std::string();
    if (system_retry([&] {
            return copy.by_proc ? utimensat(AT_FDCWD, path.c_str(), times, 0)
                                : futimens(copy.fd, times);
        }) != 0)
        note_loss(job, LOST_TIMES, name, errno);
}

// Gives a link or a special file just made by name in dst_dir its source's owner, extended
// attributes, mode (a link has none) and times, all through one descriptor of what was
// made: in a directory that others may write, the name looked up again could lead to
// another file (a link put in its place). Returns 0, or ESTALE's code where the name no
// longer holds what was made: that is left as it is.
int keep_made_attributes(CopyJob* job, const struct stat& st, const std::string& name, int src_dir,
                         int dst_dir, const std::string& work) {
    SystemFd made(system_retry(
        [&] { return openat(dst_dir, work.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat made_st;
    if (!made || fstat(made.get(), &made_st) != 0)
        return rc_from_errno(errno);
    // What was just made has this one name and the source's kind (and device number).
    bool device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    if ((made_st.st_mode & S_IFMT) != (st.st_mode & S_IFMT) || made_st.st_nlink > 1 ||
        (device && made_st.st_rdev != st.st_rdev))
        return rc_from_errno(ESTALE);
    bool link = S_ISLNK(st.st_mode);
    bool uid_kept, gid_kept;
    keep_owner(
        job, st, name, made_gid(job),
        [&](uid_t uid, gid_t gid) {
            return system_retry([&] { return fchownat(made.get(), "", uid, gid, AT_EMPTY_PATH); });
        },
        &uid_kept, &gid_kept);
    keep_xattrs(job, xattr_at(src_dir, name), xattr_held(made.get()), name, false,
                !link && top_inherits(job));
    HeldCopy copy{made.get(), true};
    if (!link)
        keep_mode(job, copy, kept_mode(st, uid_kept, gid_kept), name);
    keep_times(job, copy, st, name);
    return RC_OK;
}

// The path from the destination directory of the job of an entry named name in the
// deepest directory level.
std::string link_path_of(const CopyJob* job, const std::string& name) {
    std::string path;
    for (const Frame& frame : job->stack)
        path += frame.work_name + "/";
    return path + name;
}

// Remembers where the first copy of a file with several names went (copy: its stat).
void remember_link(CopyJob* job, const struct stat& st, const std::string& path,
                   const struct stat& copy) {
    if (st.st_nlink < 2 || path.empty())
        return;
    CopyLinked& linked = job->set->links[{st.st_dev, st.st_ino}];
    linked.path = path;
    linked.left = st.st_nlink - 1;
    linked.copy_dev = copy.st_dev;
    linked.copy_ino = copy.st_ino;
    linked.copy_size = copy.st_size;
    linked.copy_mtime_sec = copy.st_mtim.tv_sec;
    linked.copy_mtime_nsec = copy.st_mtim.tv_nsec;
}

int top_dst_fd(CopyJob* job) {
    return job->stack.empty() ? job->dst_parent : job->stack.back().dst_fd;
}

// Closes the deepest copy level, making sure the level above has its descriptors again.
bool frame_pop(CopyJob* job) {
    std::vector<Frame>& stack = job->stack;
    bool ok = true;
    if (stack.size() >= 2) {
        Frame& parent = stack[stack.size() - 2];
        Frame& child = stack.back();
        if (parent.src_fd < 0 && child.src_fd >= 0)
            parent.src_fd =
                reopen_parent(child.src_fd, parent.src_st.st_dev, parent.src_st.st_ino, O_RDONLY);
        if (parent.dst_fd < 0 && child.dst_fd >= 0)
            parent.dst_fd =
                reopen_parent(child.dst_fd, parent.dst_st.st_dev, parent.dst_st.st_ino, O_RDONLY);
        ok = parent.src_fd >= 0 && parent.dst_fd >= 0;
    }
    system_close(&stack.back().src_fd);
    system_close(&stack.back().dst_fd);
    stack.pop_back();
    return ok;
}

// The way back up is lost: the levels left are closed where they are, and what they hold
// stays rather than guessing.
void close_levels(CopyJob* job) {
    while (!job->stack.empty()) {
        system_close(&job->stack.back().src_fd);
        system_close(&job->stack.back().dst_fd);
        job->stack.pop_back();
    }
}

// Notes an entry made inside a merged directory, so that a failure later removes it.
void note_created(CopyJob* job, bool record, const std::string& name) {
    if (record && !job->stack.empty())
        job->stack.back().created.push_back(name);
}

// A move notes each entry it copied with the identity it read, so that removing the source
// later takes only what was copied. Returns the entry's place in the record.
size_t note_copied(CopyJob* job, const std::string& name, const struct stat& st) {
    if (!job->as_move)
        return 0;
    CopyCopied entry;
    entry.name = name;
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
    entry.type = st.st_mode & S_IFMT;
    entry.size = st.st_size;
    entry.mtime_sec = st.st_mtim.tv_sec;
    entry.mtime_nsec = st.st_mtim.tv_nsec;
    job->record.entries.push_back(std::move(entry));
    return job->record.entries.size() - 1;
}

// Drops the file being written: unnamed it vanishes with its descriptor, else its
// temporary name goes; an entry it was to replace is untouched.
void drop_file(CopyJob* job) {
    FileCopy& file = job->file;
    if (!file.active)
        return;
    system_close(&file.src_fd);
    system_close(&file.dst_fd); // an unnamed file vanishes with its last descriptor
    if (!file.unnamed)
        unlinkat(file.dir_fd, file.work_name.c_str(), 0);
    file.active = false;
}

// Removes everything the job wrote that is not complete, and closes its descriptors.
void cleanup(CopyJob* job) {
    drop_file(job);
    while (!job->stack.empty()) {
        Frame& frame = job->stack.back();
        if (frame.merge && frame.dst_fd >= 0) {
            for (const std::string& name : frame.created)
                copy_remove_tree(frame.dst_fd, name);
        }
        bool fresh = !frame.merge;
        std::string work_name = frame.work_name;
        if (!frame_pop(job)) {
            close_levels(job);
            break;
        }
        if (fresh)
            copy_remove_tree(top_dst_fd(job), work_name);
    }
}

// The path from the top of the copy of an entry named name in the deepest directory level
// (the levels below the top are all merged ones, named as they are).
std::string question_path(const CopyJob* job, const std::string& name) {
    std::string path;
    for (size_t level = 1; level < job->stack.size(); level++)
        path += job->stack[level].final_name + "/";
    return path + name;
}

// Makes the entry the job waits on: copy_step gives COPY_ASKS until it is answered.
int ask_about(CopyJob* job, const std::string& name, const struct stat& src_st,
              const struct stat& dst_st, bool replaceable) {
    Asked& asked = job->asked;
    asked = Asked();
    asked.active = true;
    asked.name = name;
    asked.question.path = question_path(job, name);
    asked.question.existing = dst_st;
    asked.question.source = src_st;
    asked.question.replaceable = replaceable;
    return STEP_ASKS;
}

// True when a's modification time is before b's.
bool modified_before(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

// Decides how an entry is written into a destination directory; returns 0 or the code
// that refuses it (5 for an existing destination that may not be replaced), or STEP_ASKS
// for an entry of a merged directory (inside) that the job asks about. decided carries
// the answer given for this very entry.
int place_entry(CopyJob* job, int dst_dir, const std::string& name, const struct stat& src_st,
                bool parent_fresh, bool inside, Decided decided, Placement* placement) {
    *placement = Placement::fresh;
    if (parent_fresh)
        return RC_OK;
    struct stat dst_st;
    if (fstatat(dst_dir, name.c_str(), &dst_st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? RC_OK : rc_from_errno(errno);
    // A resumed copy finds its own work there, which it may fill and replace.
    if (!job->replace && !job->resume)
        return RC_ACCESS_DENIED;
    bool src_dir = S_ISDIR(src_st.st_mode);
    bool dst_dir_existing = S_ISDIR(dst_st.st_mode);
    if (job->resume && S_ISREG(src_st.st_mode) && S_ISREG(dst_st.st_mode) &&
        dst_st.st_size == src_st.st_size && dst_st.st_mtim.tv_sec == src_st.st_mtim.tv_sec &&
        dst_st.st_mtim.tv_nsec == src_st.st_mtim.tv_nsec) {
        // Finished before the copy was cut short: a copy is named only once whole, and gets
        // its source's time after its data.
        *placement = Placement::done;
        return RC_OK;
    }
    bool asks = inside && job->asks;
    if (!src_dir && dst_dir_existing) {
        // A directory is never deleted to make room for a file. Where entries are asked
        // about, the caller is told and the rest of the tree goes on without it.
        if (!asks)
            return RC_ACCESS_DENIED;
        if (decided != Decided::none) {
            *placement = Placement::skip;
            return RC_OK;
        }
        return ask_about(job, name, src_st, dst_st, false);
    }
    if (src_dir && dst_dir_existing) {
        if (!job->as_move || job->asks || job->resume) {
            // Asked about or not, a directory is merged; only its entries are asked about.
            // A resumed copy fills the directories it made before it was cut short.
            *placement = Placement::merge;
            return RC_OK;
        }
        // A moved directory replaces only an empty one, as a rename would.
        std::vector<std::string> names;
        int fd = open_child_dir(dst_dir, name, false);
        if (fd < 0)
            return rc_from_errno(errno);
        int rc = list_names(fd, &names);
        system_close(&fd);
        if (rc != RC_OK)
            return rc;
        if (!names.empty())
            return RC_ACCESS_DENIED;
    }
    if (asks) {
        bool replace = decided == Decided::replace || job->clash == Clash::replace ||
                       (job->clash == Clash::older && modified_before(dst_st, src_st));
        if (decided == Decided::skip || (!replace && job->clash == Clash::older)) {
            *placement = Placement::skip;
            return RC_OK;
        }
        if (!replace)
            return ask_about(job, name, src_st, dst_st, true);
    }
    *placement = Placement::via_temp;
    return RC_OK;
}

// Puts a completed entry written under a temporary name in place of the existing one.
int put_in_place(int dir_fd, const std::string& work, const std::string& final_name, bool is_dir) {
    if (work == final_name)
        return RC_OK;
    if (!is_dir) {
        if (system_retry(
                [&] { return renameat(dir_fd, work.c_str(), dir_fd, final_name.c_str()); }) == 0)
            return RC_OK;
        return rc_from_errno(errno);
    }
    // A directory takes the place of a file or an empty directory: swap both in one step,
    // then remove the old one, which now has the temporary name. The new tree is on the
    // disk first.
    syncfs(dir_fd);
    if (system_retry([&] {
            return renameat2(dir_fd, work.c_str(), dir_fd, final_name.c_str(), RENAME_EXCHANGE);
        }) == 0) {
        struct stat old_st;
        if (fstatat(dir_fd, work.c_str(), &old_st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(old_st.st_mode))
            unlinkat(dir_fd, work.c_str(), AT_REMOVEDIR);
        else
            unlinkat(dir_fd, work.c_str(), 0);
        return RC_OK;
    }
    if (errno != EINVAL)
        return rc_from_errno(errno);
    // The file system cannot swap: a rename replaces an empty directory by itself; a
    // file is first set aside and removed only once the directory is in its place.
    struct stat old_st;
    if (fstatat(dir_fd, final_name.c_str(), &old_st, AT_SYMLINK_NOFOLLOW) != 0)
        return rc_from_errno(errno);
    if (S_ISDIR(old_st.st_mode)) {
        if (system_retry(
                [&] { return renameat(dir_fd, work.c_str(), dir_fd, final_name.c_str()); }) == 0)
            return RC_OK;
        return rc_from_errno(errno);
    }
    std::string aside = temp_name(0);
    struct stat aside_st;
    if (fstatat(dir_fd, aside.c_str(), &aside_st, AT_SYMLINK_NOFOLLOW) == 0)
        return RC_ACCESS_DENIED;
    if (system_retry([&] { return renameat(dir_fd, final_name.c_str(), dir_fd, aside.c_str()); }) !=
        0)
        return rc_from_errno(errno);
    if (system_retry([&] { return renameat(dir_fd, work.c_str(), dir_fd, final_name.c_str()); }) !=
        0) {
        int error = errno;
        renameat(dir_fd, aside.c_str(), dir_fd, final_name.c_str());
        return rc_from_errno(error);
    }
    unlinkat(dir_fd, aside.c_str(), 0);
    return RC_OK;
}

// Creates an entry under its own name or, to replace, under a fresh temporary name.
// make(name) returns 0 or -1 with errno. Sets *work to the name used.
template <typename Make>
int create_named(Placement placement, const std::string& final_name, std::string* work, Make make) {
    if (placement != Placement::via_temp) {
        *work = final_name;
        return make(final_name) == 0 ? RC_OK : rc_from_errno(errno);
    }
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        *work = temp_name(attempt);
        if (make(*work) == 0)
            return RC_OK;
        if (errno != EEXIST)
            return rc_from_errno(errno);
    }
    return RC_ACCESS_DENIED;
}

// Gives an unnamed file (O_TMPFILE) a name in dir_fd; fails with EEXIST where the name is
// taken. Through its descriptor where the process may (AT_EMPTY_PATH), else through /proc.
int link_unnamed(CopyJob* job, int fd, int dir_fd, const std::string& name) {
    if (job->link_by_empty) {
        if (system_retry([&] { return linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH); }) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return -1;
        job->link_by_empty = false;
    }
    char path[48];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return system_retry(
        [&] { return linkat(AT_FDCWD, path, dir_fd, name.c_str(), AT_SYMLINK_FOLLOW); });
}

// Opens the file that is to hold a copy: unnamed in the destination directory where its
// file system can, else under a temporary name beside the final one, never under the final
// name, so that a copy cut short (even killed) leaves no partial file there.
int open_new_file(CopyJob* job, int dst_dir) {
    FileCopy& file = job->file;
    if (job->try_unnamed) {
        file.dst_fd = system_retry(
            [&] { return openat(dst_dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
        if (file.dst_fd >= 0) {
            file.unnamed = true;
            file.work_name.clear();
            return RC_OK;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return rc_from_errno(errno);
        job->try_unnamed = false; // the file system cannot: temporary names from now on
    }
    file.unnamed = false;
    return create_named(
        Placement::via_temp, file.final_name, &file.work_name, [&](const std::string& n) {
            file.dst_fd = system_retry([&] {
                return openat(dst_dir, n.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            });
            return file.dst_fd >= 0 ? 0 : -1;
        });
}

// Renames a whole entry to a name that must be free: RENAME_NOREPLACE; where the file
// system refuses the flag, a link then the temporary name removed; where it makes no links
// either, a rename just after checking that the name is free.
int rename_to_free_name(int dir_fd, const std::string& work, const std::string& final_name) {
    const char* from = work.c_str();
    const char* to = final_name.c_str();
    if (system_retry([&] { return renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE); }) == 0)
        return RC_OK;
    if (errno != EINVAL)
        return rc_from_errno(errno);
    if (system_retry([&] { return linkat(dir_fd, from, dir_fd, to, 0); }) == 0) {
        unlinkat(dir_fd, from, 0);
        return RC_OK;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return rc_from_errno(errno);
    struct stat st;
    if (fstatat(dir_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return RC_ACCESS_DENIED;
    if (system_retry([&] { return renameat(dir_fd, from, dir_fd, to); }) != 0)
        return rc_from_errno(errno);
    return RC_OK;
}

// Makes a further name of a file already copied in this tree, as a link to that copy.
// Returns 0, a code that stops the copy, or NOT_LINKED where there is no copy yet or no link
// could be made (the file is then copied again, and that is counted).
int link_again(CopyJob* job, int dst_dir, const std::string& name, const struct stat& st,
               Placement placement, const std::string& final_name, bool record) {
    auto& links = job->set->links;
    auto found = links.find({st.st_dev, st.st_ino});
    if (found == links.end())
        return NOT_LINKED;
    // The copy must still be the one made: a name gone or given to another file since is
    // not linked to.
    const CopyLinked& made = found->second;
    const std::string path = made.path;
    struct stat copy;
    if (fstatat(job->dst_parent, path.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0 ||
        copy.st_dev != made.copy_dev || copy.st_ino != made.copy_ino ||
        copy.st_size != made.copy_size || copy.st_mtim.tv_sec != made.copy_mtime_sec ||
        copy.st_mtim.tv_nsec != made.copy_mtime_nsec) {
        links.erase(found);
        return NOT_LINKED;
    }
    int error = 0;
    std::string work;
    int rc = create_named(placement, final_name, &work, [&](const std::string& n) {
        int made = system_retry(
            [&] { return linkat(job->dst_parent, path.c_str(), dst_dir, n.c_str(), 0); });
        error = made == 0 ? 0 : errno;
        return made;
    });
    if (rc != RC_OK) {
        if (error == EEXIST)
            return rc; // the name was taken meanwhile
        note_loss(job, LOST_LINKS, name, error);
        links.erase(found);
        return NOT_LINKED;
    }
    rc = put_in_place(dst_dir, work, final_name, false);
    if (rc != RC_OK) {
        unlinkat(dst_dir, work.c_str(), 0);
        return rc;
    }
    if (--found->second.left == 0)
        links.erase(found);
    note_copied(job, name, st);
    job->files_copied++;
    note_created(job, record, final_name);
    return RC_OK;
}

// A merge by renames: the entry goes into the destination whole in one rename, over the
// entry it replaces where it replaces one (a directory swapped with the file it replaces,
// which then goes). Returns 0 or the rename's code.
int rename_entry(CopyJob* job, int src_dir, int dst_dir, const std::string& name,
                 const struct stat& st, Placement placement, const std::string& final_name) {
    const char* from = name.c_str();
    const char* to = final_name.c_str();
    int done;
    if (placement == Placement::fresh) {
        done =
            system_retry([&] { return renameat2(src_dir, from, dst_dir, to, RENAME_NOREPLACE); });
        if (done != 0 && errno == EINVAL) {
            // The file system has no such flag: the name is looked at just before.
            struct stat there;
            if (fstatat(dst_dir, to, &there, AT_SYMLINK_NOFOLLOW) == 0)
                return RC_ACCESS_DENIED;
            done = system_retry([&] { return renameat(src_dir, from, dst_dir, to); });
        }
    } else if (!S_ISDIR(st.st_mode)) {
        done = system_retry([&] { return renameat(src_dir, from, dst_dir, to); });
    } else {
        done = system_retry([&] { return renameat2(src_dir, from, dst_dir, to, RENAME_EXCHANGE); });
        if (done == 0)
            unlinkat(src_dir, from, 0); // the replaced file, now under the moved name
    }
    if (done != 0)
        return rc_from_errno(errno);
    job->files_copied++;
    return RC_OK;
}

// An entry a resumed copy finds copied already: counted as copied, and noted for a move.
void skip_entry(CopyJob* job, const std::string& name, const struct stat& st) {
    job->current = name;
    job->bytes_passed += static_cast<uint64_t>(st.st_size);
    job->files_copied++;
    note_copied(job, name, st);
}

// Starts copying one entry of the source (a directory level, a file) or copies it whole
// (a link, a fifo). Returns 0 or a return code that stops the copy.
int start_entry(CopyJob* job, int src_dir, int dst_dir, const std::string& name,
                const struct stat& st, Placement placement, const std::string& final_name,
                bool follow, bool record) {
    job->current = name;
    if (job->by_rename && placement != Placement::merge)
        return rename_entry(job, src_dir, dst_dir, name, st, placement, final_name);
    std::string work;
    // A move removes each source once it is copied, so that a later name of the same file
    // may be its last one by then.
    bool several = !S_ISDIR(st.st_mode) && st.st_nlink > 1;
    if (!S_ISDIR(st.st_mode) && (several || (job->as_move && !job->set->links.empty()))) {
        int rc = link_again(job, dst_dir, name, st, placement, final_name, record);
        if (rc != NOT_LINKED)
            return rc;
    }
    if (S_ISREG(st.st_mode)) {
        FileCopy& file = job->file;
        int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
        file.src_fd = system_retry([&] { return openat(src_dir, name.c_str(), flags); });
        if (file.src_fd < 0)
            return rc_from_errno(errno);
        // Only a regular file is ever read: what is opened is checked, not what was listed.
        if (fstat(file.src_fd, &file.st) != 0 || !S_ISREG(file.st.st_mode)) {
            system_close(&file.src_fd);
            return RC_GENERAL_FAILURE;
        }
        // O_NONBLOCK stays: it changes nothing for files on disk, and a pseudo-file that
        // would wait for data for ever (a kernel message queue) gives an error instead.
        file.final_name = final_name;
        int rc = open_new_file(job, dst_dir);
        if (rc != RC_OK) {
            system_close(&file.src_fd);
            return rc;
        }
        file.active = true;
        file.dir_fd = dst_dir;
        file.replaces = placement == Placement::via_temp;
        file.record = record;
        file.made_gid = made_gid(job);
        file.inherits_acl = top_inherits(job);
        file.link_path = several ? link_path_of(job, final_name) : std::string();
        file.offset = 0;
        file.segment_end = 0;
        file.written_end = 0;
        file.size = static_cast<uint64_t>(file.st.st_size);
        file.tail = false;
        return RC_OK;
    }
    if (S_ISDIR(st.st_mode)) {
        Frame frame;
        frame.src_fd = open_child_dir(src_dir, name, follow);
        if (frame.src_fd < 0)
            return rc_from_errno(errno);
        int rc = fstat(frame.src_fd, &frame.src_st) == 0 ? list_names(frame.src_fd, &frame.names)
                                                         : rc_from_errno(errno);
        if (rc == RC_OK && placement == Placement::merge)
            work = final_name;
        else if (rc == RC_OK)
            rc = create_named(placement, final_name, &work, [&](const std::string& n) {
                return mkdirat(dst_dir, n.c_str(), 0700);
            });
        if (rc != RC_OK) {
            system_close(&frame.src_fd);
            return rc;
        }
        frame.dst_fd = open_child_dir(dst_dir, work, false);
        if (frame.dst_fd < 0 || fstat(frame.dst_fd, &frame.dst_st) != 0) {
            rc = rc_from_errno(errno);
            system_close(&frame.src_fd);
            system_close(&frame.dst_fd);
            if (placement != Placement::merge)
                unlinkat(dst_dir, work.c_str(), AT_REMOVEDIR);
            return rc;
        }
        frame.merge = placement == Placement::merge;
        frame.inherits_acl = frame.merge ? gives_acl(xattr_fd(frame.dst_fd)) : top_inherits(job);
        frame.record = record;
        frame.work_name = work;
        frame.final_name = final_name;
        frame.copied_at = note_copied(job, name, frame.src_st);
        job->stack.push_back(std::move(frame));
        if (job->stack.size() > OPEN_LEVELS) {
            Frame& far = job->stack[job->stack.size() - 1 - OPEN_LEVELS];
            system_close(&far.src_fd);
            system_close(&far.dst_fd);
        }
        return RC_OK;
    }
    int rc;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
        ssize_t length;
        while ((length = readlinkat(src_dir, name.c_str(), target.data(), target.size())) >= 0 &&
               static_cast<size_t>(length) >= target.size())
            target.resize(target.size() * 2);
        if (length < 0)
            return rc_from_errno(errno);
        target[static_cast<size_t>(length)] = 0;
        rc = create_named(placement, final_name, &work, [&](const std::string& n) {
            return symlinkat(target.data(), dst_dir, n.c_str());
        });
    } else {
        // A fifo, socket or device: made anew, never opened.
        rc = create_named(placement, final_name, &work, [&](const std::string& n) {
            return mknodat(dst_dir, n.c_str(), st.st_mode & (S_IFMT | 0777), st.st_rdev);
        });
    }
    if (rc != RC_OK)
        return rc;
    if (made_hook)
        made_hook(dst_dir, work);
    rc = keep_made_attributes(job, st, name, src_dir, dst_dir, work);
    if (rc != RC_OK)
        return rc;
    rc = put_in_place(dst_dir, work, final_name, false);
    if (rc != RC_OK) {
        unlinkat(dst_dir, work.c_str(), 0);
        return rc;
    }
    struct stat copy;
    if (several && fstatat(dst_dir, final_name.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0)
        remember_link(job, st, link_path_of(job, final_name), copy);
    note_copied(job, name, st);
    job->files_copied++;
    note_created(job, record, final_name);
    return RC_OK;
}

// Writes all of a block at an offset; a write that makes no progress is a full disk.
int write_all(int fd, const char* data, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t written = system_retry([&] { return pwrite(fd, data, length, offset); });
        if (written < 0)
            return rc_from_errno(errno);
        if (written == 0)
            return RC_DISK_FULL;
        data += written;
        length -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return RC_OK;
}

// Copies up to length bytes at the file's offset; *copied is 0 at the source's end.
int copy_block(CopyJob* job, uint64_t length, uint64_t* copied) {
    FileCopy& file = job->file;
    *copied = 0;
    if (!job->read_write && !file.tail) {
        loff_t in = static_cast<loff_t>(file.offset);
        loff_t out = in;
        ssize_t n = system_retry(
            [&] { return copy_file_range(file.src_fd, &in, file.dst_fd, &out, length, 0); });
        if (n > 0) {
            *copied = static_cast<uint64_t>(n);
            return RC_OK;
        }
        if (n == 0)
            return RC_OK;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
            errno != EPERM && errno != ETXTBSY)
            return rc_from_errno(errno);
        job->read_write = true;
    }
    if (!job->buffer)
        job->buffer.reset(new char[BUFFER_BYTES]);
    size_t want = length < BUFFER_BYTES ? static_cast<size_t>(length) : BUFFER_BYTES;
    ssize_t n =
        system_retry([&] { return pread(file.src_fd, job->buffer.get(), want, file.offset); });
    if (n < 0)
        return rc_from_errno(errno);
    if (n == 0)
        return RC_OK;
    int rc = write_all(file.dst_fd, job->buffer.get(), static_cast<size_t>(n), file.offset);
    if (rc != RC_OK)
        return rc;
    *copied = static_cast<uint64_t>(n);
    return RC_OK;
}

// Finishes the file being copied: mode, times, then its name in place.
int finish_file(CopyJob* job) {
    FileCopy& file = job->file;
    bool uid_kept, gid_kept;
    keep_owner(
        job, file.st, job->current, file.made_gid,
        [&](uid_t uid, gid_t gid) { return fchown(file.dst_fd, uid, gid); }, &uid_kept, &gid_kept);
    keep_xattrs(job, xattr_fd(file.src_fd), xattr_fd(file.dst_fd), job->current, false,
                file.inherits_acl);
    keep_mode(job, HeldCopy{file.dst_fd}, kept_mode(file.st, uid_kept, gid_kept), job->current);
    keep_times(job, HeldCopy{file.dst_fd}, file.st, job->current);
    system_close(&file.src_fd);
    // What replaces an old file is on the disk before the old one goes.
    if (file.replaces && system_retry([&] { return fdatasync(file.dst_fd); }) != 0)
        return rc_from_errno(errno);
    if (file.unnamed) {
        // Named only now that it is whole: under its own name, or to replace, under a
        // temporary one that is renamed over the old file at once.
        Placement placement = file.replaces ? Placement::via_temp : Placement::fresh;
        int rc =
            create_named(placement, file.final_name, &file.work_name, [&](const std::string& n) {
                return link_unnamed(job, file.dst_fd, file.dir_fd, n);
            });
        if (rc != RC_OK)
            return rc;
        file.unnamed = false;
    }
    int fd = file.dst_fd;
    file.dst_fd = -1;
    if (system_close(&fd) != 0)
        return rc_from_errno(errno);
    if (file.work_name != file.final_name) {
        int rc = file.replaces ? put_in_place(file.dir_fd, file.work_name, file.final_name, false)
                               : rename_to_free_name(file.dir_fd, file.work_name, file.final_name);
        if (rc != RC_OK)
            return rc;
    }
    file.active = false;
    job->bytes_passed += file.size;
    struct stat copy;
    if (!file.link_path.empty() &&
        fstatat(file.dir_fd, file.final_name.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0)
        remember_link(job, file.st, file.link_path, copy);
    job->files_copied++;
    note_created(job, file.record, file.final_name);
    return RC_OK;
}

// Checks that the source was read whole and did not change while it was copied: it ended
// where its size said when the copy began (a file that reports no size, as those of /proc
// do, ends where reading ends), and it has the same size and modification time now as then.
// A file system that answers a read with less than asked (some network file systems) may
// make the kernel take that for the end of the file.
FilesResult source_read_whole(const FileCopy& file, struct stat* now) {
    if (fstat(file.src_fd, now) != 0)
        return files_result_from_errno(errno);
    bool same = now->st_size == file.st.st_size && now->st_mtim.tv_sec == file.st.st_mtim.tv_sec &&
                now->st_mtim.tv_nsec == file.st.st_mtim.tv_nsec;
    bool whole = file.st.st_size == 0 || file.offset == static_cast<uint64_t>(file.st.st_size);
    return same && whole ? FilesResult{} : files_result(RC_GENERAL_FAILURE, CAUSE_CHANGED);
}

// The source has been read to its end: once it proves whole and unchanged the copy is
// finished, and a move notes what it read.
int finish_whole_file(CopyJob* job) {
    struct stat now;
    FileCopy& file = job->file;
    FilesResult whole = source_read_whole(file, &now);
    if (whole.ok()) {
        int rc = finish_file(job);
        if (rc == RC_OK)
            note_copied(job, job->current, now);
        return rc;
    }
    // Changed by another program: with COPY_KEEP_CHANGED the copy holds what was read up to
    // the size the file began with, or up to its new end where it shrank. A read that ended
    // short of where the file still says it ends is no change and fails.
    bool changed = whole.cause == CAUSE_CHANGED &&
                   (file.offset == static_cast<uint64_t>(file.st.st_size) ||
                    (now.st_size >= 0 && file.offset >= static_cast<uint64_t>(now.st_size)));
    if (!job->keep_changed || !changed)
        return rc_with_cause(whole.rc, whole.cause);
    std::string path = job->stack.empty() ? job->src_name : std::string();
    for (size_t level = 0; level < job->stack.size(); level++)
        path += (level == 0 ? job->src_name : job->stack[level].final_name) + "/";
    if (!job->stack.empty())
        path += job->current;
    int rc = finish_file(job);
    if (rc != RC_OK)
        return rc;
    CopyChanged& noted = job->set->changed;
    if (noted.paths.size() < CopyChanged::NAMED)
        noted.paths.push_back(path);
    noted.count++;
    // A move notes the file as its copy began, so that the source, which is no longer that,
    // stays.
    note_copied(job, job->current, file.st);
    return RC_OK;
}

// Copies the next piece of the current file: the data regions within the size the file
// system reports (holes stay holes), then whatever can still be read past it.
int file_step(CopyJob* job) {
    FileCopy& file = job->file;
    if (job->try_clone && file.offset == 0 && !file.tail) {
        if (ioctl(file.dst_fd, FICLONE, file.src_fd) == 0) {
            file.offset = file.size;
            file.segment_end = file.size;
            file.written_end = file.size;
            job->bytes_copied += file.size;
        } else {
            job->try_clone = false;
        }
    }
    uint64_t budget = job->step_bytes;
    while (budget > 0) {
        if (!file.tail && file.offset >= file.size) {
            // The end as reported; a hole at the end still counts in the length.
            if (file.written_end < file.offset &&
                system_retry(
                    [&] { return ftruncate(file.dst_fd, static_cast<off_t>(file.offset)); }) != 0)
                return rc_from_errno(errno);
            // A file that says its size is copied up to it and no further: one that another
            // program appends to is never chased.
            if (job->keep_changed && file.st.st_size > 0 &&
                file.offset == static_cast<uint64_t>(file.st.st_size))
                return finish_whole_file(job);
            file.tail = true;
        }
        if (!file.tail && file.offset >= file.segment_end &&
            static_cast<uint64_t>(file.st.st_blocks) * 512 >= file.size) {
            // As many blocks as bytes: no holes to look for.
            file.segment_end = file.size;
        }
        if (!file.tail && file.offset >= file.segment_end) {
            off_t data = lseek(file.src_fd, static_cast<off_t>(file.offset), SEEK_DATA);
            if (data < 0 && errno == ENXIO) {
                file.offset = file.size;
                continue;
            }
            if (data < 0) {
                // No way to find holes: all of it is data.
                file.segment_end = file.size;
            } else {
                off_t hole = lseek(file.src_fd, data, SEEK_HOLE);
                file.offset = static_cast<uint64_t>(data);
                file.segment_end = hole < 0 ? file.size : static_cast<uint64_t>(hole);
                if (file.segment_end > file.size)
                    file.segment_end = file.size;
                if (file.offset >= file.size)
                    continue;
            }
        }
        uint64_t length = file.tail ? BUFFER_BYTES : file.segment_end - file.offset;
        if (length > budget)
            length = budget;
        uint64_t copied;
        int rc = copy_block(job, length, &copied);
        if (rc != RC_OK)
            return rc;
        if (copied == 0) {
            if (file.tail)
                return finish_whole_file(job);
            // Reading ended before the size the file said: what is left is read to its real
            // end, and the file then fails as changed, unless it said no size at all. A file
            // that says now that it ends here has shrunk (with COPY_KEEP_CHANGED its copy
            // ends here too).
            struct stat now;
            if (job->keep_changed && fstat(file.src_fd, &now) == 0 &&
                static_cast<uint64_t>(now.st_size) <= file.offset) {
                if (file.written_end < file.offset &&
                    system_retry([&] {
                        return ftruncate(file.dst_fd, static_cast<off_t>(file.offset));
                    }) != 0)
                    return rc_from_errno(errno);
                return finish_whole_file(job);
            }
            file.size = file.offset;
            continue;
        }
        file.offset += copied;
        file.written_end = file.offset;
        job->bytes_copied += copied;
        budget -= copied;
    }
    return RC_OK;
}

// Completes the deepest directory level: its mode and times once all its entries are in,
// then its name in place.
// Gives a directory level made by the copy its source's owner, attributes, mode and times.
void keep_frame_attributes(CopyJob* job, Frame& frame) {
    bool uid_kept, gid_kept;
    keep_owner(
        job, frame.src_st, frame.final_name, frame.dst_st.st_gid,
        [&](uid_t uid, gid_t gid) { return fchown(frame.dst_fd, uid, gid); }, &uid_kept, &gid_kept);
    keep_xattrs(job, xattr_fd(frame.src_fd), xattr_fd(frame.dst_fd), frame.final_name, true,
                frame.inherits_acl);
    keep_mode(job, HeldCopy{frame.dst_fd}, kept_mode(frame.src_st, uid_kept, gid_kept),
              frame.final_name);
    keep_times(job, HeldCopy{frame.dst_fd}, frame.src_st, frame.final_name);
}

int finish_frame(CopyJob* job) {
    Frame& frame = job->stack.back();
    // A resumed copy made the directories it fills itself, before it was cut short.
    if (!frame.merge || job->resume)
        keep_frame_attributes(job, frame);
    bool merge = frame.merge;
    bool record = frame.record;
    if (job->as_move)
        job->record.entries[frame.copied_at].end = job->record.entries.size();
    std::string work = frame.work_name;
    std::string final_name = frame.final_name;
    if (!frame_pop(job))
        return RC_GENERAL_FAILURE;
    int dir_fd = top_dst_fd(job);
    if (!merge) {
        int rc = put_in_place(dir_fd, work, final_name, true);
        if (rc != RC_OK) {
            copy_remove_tree(dir_fd, work);
            return rc;
        }
    }
    job->files_copied++;
    if (!merge)
        note_created(job, record, final_name);
    return RC_OK;
}

// An entry of a merged directory left out by the answer to its question: its bytes count
// as passed, and a move notes it so that removing the source neither takes it nor counts it
// as new.
void note_skipped(CopyJob* job, const std::string& name, const struct stat& st) {
    if (S_ISREG(st.st_mode))
        job->bytes_passed += static_cast<uint64_t>(st.st_size);
    if (!job->as_move)
        return;
    size_t at = note_copied(job, name, st);
    job->record.entries[at].skipped = true;
    job->record.entries[at].end = at + 1;
}

// Copies the next entry of the deepest directory level, or the one a question was answered
// for. Returns 0, STEP_ASKS, or a code that stops the copy.
int next_entry(CopyJob* job, Frame& frame) {
    std::string name;
    Decided decided = Decided::none;
    if (job->asked.active) {
        if (!job->asked.answered)
            return STEP_ASKS;
        name = job->asked.name;
        CopyAnswer answer = job->asked.answer;
        if (answer == COPY_ANSWER_ALL)
            job->clash = Clash::replace;
        else if (answer == COPY_ANSWER_OLDER)
            job->clash = Clash::older; // this entry too is decided by its time
        decided = answer == COPY_ANSWER_SKIP    ? Decided::skip
                  : answer == COPY_ANSWER_OLDER ? Decided::by_time
                                                : Decided::replace;
        job->asked = Asked();
    } else {
        name = frame.names[frame.next++];
    }
    struct stat st;
    if (fstatat(frame.src_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the directory was read: there is nothing to copy.
        return errno == ENOENT ? RC_OK : rc_from_errno(errno);
    }
    Placement placement;
    int rc = place_entry(job, frame.dst_fd, name, st, !frame.merge, true, decided, &placement);
    if (rc == STEP_ASKS)
        return rc;
    if (rc == RC_OK && placement == Placement::skip) {
        note_skipped(job, name, st);
        return RC_OK;
    }
    if (rc == RC_OK && placement == Placement::done) {
        skip_entry(job, name, st);
        return RC_OK;
    }
    if (rc == RC_OK)
        rc = start_entry(job, frame.src_fd, frame.dst_fd, name, st, placement, name, false,
                         frame.merge && placement == Placement::fresh);
    bool special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
    if (rc != RC_OK && special && placement != Placement::via_temp && !job->by_rename) {
        // A device this process may not make is left out; the rest goes on.
        if (job->soft_error == RC_OK)
            job->soft_error = rc;
        rc = RC_OK;
    }
    return rc;
}

// One piece of work: the top entry, a piece of a file, one entry of a directory, or the
// end of a directory.
int step_once(CopyJob* job) {
    int rc = RC_OK;
    if (!job->started) {
        job->started = true;
        if (job->top_placement == Placement::done) {
            skip_entry(job, job->src_name, job->src_st);
            return STEP_DONE;
        }
        rc = start_entry(job, job->src_parent, job->dst_parent, job->src_name, job->src_st,
                         job->top_placement, job->dst_name, !job->as_move && !job->link_top, false);
    } else if (job->file.active) {
        rc = file_step(job);
    } else if (!job->stack.empty()) {
        Frame& frame = job->stack.back();
        if (job->asked.active || frame.next < frame.names.size())
            rc = next_entry(job, frame);
        else
            rc = finish_frame(job);
        if (rc == STEP_ASKS)
            return rc;
    }
    if (rc != RC_OK)
        return rc;
    return !job->file.active && job->stack.empty() ? STEP_DONE : STEP_MORE;
}

} // namespace

int copy_begin(const std::string& source, const std::string& destination, unsigned option,
               CopyJob** job_out) {
    *job_out = nullptr;
    int src_dir = -1;
    int dst_dir = -1;
    std::string src_name;
    std::string dst_name;
    int rc = open_parent(source, &src_dir, &src_name);
    if (rc == RC_OK)
        rc = open_parent(destination, &dst_dir, &dst_name);
    if (rc == RC_OK)
        rc = copy_begin_at(src_dir, src_name, dst_dir, dst_name, option, job_out);
    system_close(&src_dir);
    system_close(&dst_dir);
    return rc;
}

int copy_begin_at(int source_dir, const std::string& source, int destination_dir,
                  const std::string& destination, unsigned option, CopyJob** job_out) {
    *job_out = nullptr;
    std::unique_ptr<CopyJob> job(new CopyJob);
    job->replace = (option & COPY_REPLACE) != 0;
    job->as_move = (option & COPY_AS_MOVE) != 0;
    job->keep_changed = (option & COPY_KEEP_CHANGED) != 0;
    job->resume = (option & COPY_RESUME) != 0;
    job->user = geteuid();
    job->group = getegid();
    job->privileged = job->user == 0;
    job->link_by_empty = job->privileged;
    job->link_top = (option & COPY_LINK) != 0;
    job->asks = job->replace && (option & COPY_ASK) != 0;
    job->by_rename = job->asks && job->as_move && (option & COPY_BY_RENAME) != 0;
    job->src_name = source;
    job->dst_name = destination;
    // The job keeps descriptors of its own, so the caller's may close before it ends.
    job->src_parent = hold_directory(source_dir);
    job->dst_parent = hold_directory(destination_dir);
    if (job->src_parent < 0 || job->dst_parent < 0) {
        int rc = rc_from_errno(errno);
        system_close(&job->src_parent);
        system_close(&job->dst_parent);
        return rc;
    }
    int rc = RC_OK;
    if (fstat(job->dst_parent, &job->dst_parent_st) != 0) {
        rc = rc_from_errno(errno);
        system_close(&job->src_parent);
        system_close(&job->dst_parent);
        return rc;
    }
    std::string parent_path = "/proc/self/fd/" + std::to_string(job->dst_parent);
    job->top_inherits_acl = getxattr(parent_path.c_str(), ACL_DEFAULT, nullptr, 0) > 0;
    int follow = job->as_move || job->link_top ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(job->src_parent, job->src_name.c_str(), &job->src_st, follow) != 0) {
        int error = errno;
        // A link that leads nowhere is copied as the link.
        if (!(error == ENOENT && fstatat(job->src_parent, job->src_name.c_str(), &job->src_st,
                                         AT_SYMLINK_NOFOLLOW) == 0))
            rc = rc_from_errno(error);
    }
    const std::string& dst_name = job->dst_name;
    if (rc == RC_OK && (dst_name == "." || dst_name == ".."))
        rc = rc_with_cause(RC_SHARING_VIOLATION, CAUSE_INTO_ITSELF); // as a rename refuses it
    mode_t type = job->src_st.st_mode & S_IFMT;
    if (rc == RC_OK && !job->as_move && type != S_IFREG && type != S_IFDIR && type != S_IFLNK)
        rc = rc_with_cause(RC_GENERAL_FAILURE, CAUSE_SPECIAL); // no contents to copy
    struct stat dst_st;
    if (rc == RC_OK && fstatat(job->dst_parent, job->dst_name.c_str(), &dst_st, 0) == 0 &&
        copy_same_file(dst_st, job->src_st))
        rc = rc_with_cause(RC_SHARING_VIOLATION, CAUSE_SAME_FILE);
    if (rc == RC_OK && type == S_IFDIR && copy_dir_holds(job->src_st, job->dst_parent))
        rc = rc_with_cause(RC_SHARING_VIOLATION, CAUSE_INTO_ITSELF);
    if (rc == RC_OK)
        rc = place_entry(job.get(), job->dst_parent, job->dst_name, job->src_st, false, false,
                         Decided::none, &job->top_placement);
    if (rc != RC_OK) {
        system_close(&job->src_parent);
        system_close(&job->dst_parent);
        return rc;
    }
    *job_out = job.release();
    return COPY_IN_PROGRESS;
}

// True when the directory st is dir_fd itself or one of the directories above it.
bool copy_dir_holds(const struct stat& st, int dir_fd) {
    int fd = system_retry([&] { return openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    while (fd >= 0) {
        struct stat here;
        if (fstat(fd, &here) != 0)
            break;
        if (copy_same_file(here, st)) {
            system_close(&fd);
            return true;
        }
        int parent =
            system_retry([&] { return openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC); });
        struct stat up;
        bool root = parent < 0 || fstat(parent, &up) != 0 || copy_same_file(up, here);
        system_close(&fd);
        fd = parent;
        if (root)
            break;
    }
    system_close(&fd);
    return false;
}

int copy_step(CopyJob* job) {
    if (job->finished)
        return job->result;
    int rc = step_once(job);
    if (rc == STEP_MORE)
        return COPY_IN_PROGRESS;
    if (rc == STEP_ASKS)
        return COPY_ASKS;
    job->finished = true;
    if (rc == STEP_DONE) {
        job->result = job->soft_error;
    } else {
        cleanup(job);
        job->result = rc;
    }
    return job->result;
}

void copy_progress(const CopyJob* job, CopyProgress* progress) {
    progress->bytes_copied = job->bytes_copied;
    progress->bytes_done = job->bytes_passed + (job->file.active ? job->file.offset : 0);
    progress->files_copied = job->files_copied;
    progress->file_bytes_done = job->file.active ? job->file.offset : 0;
    progress->file_bytes_size = job->file.active ? job->file.size : 0;
    progress->current = job->current;
}

bool copy_question(const CopyJob* job, CopyQuestion* question) {
    if (!job->asked.active || job->asked.answered)
        return false;
    *question = job->asked.question;
    return true;
}

void copy_answer(CopyJob* job, CopyAnswer answer) {
    if (!job->asked.active)
        return;
    job->asked.answered = true;
    job->asked.answer = answer;
}

void copy_join(CopyJob* job, CopySet* set) {
    // Paths of links start from the destination directory: another one starts afresh.
    uint64_t dev = job->dst_parent_st.st_dev;
    uint64_t ino = job->dst_parent_st.st_ino;
    if (set->links_dev != dev || set->links_ino != ino) {
        set->links.clear();
        set->links_dev = dev;
        set->links_ino = ino;
    }
    job->set = set;
}

int copy_end(CopyJob* job) {
    if (job == nullptr)
        return RC_GENERAL_FAILURE;
    int rc = job->result;
    if (!job->finished) {
        cleanup(job);
        rc = RC_GENERAL_FAILURE;
    }
    system_close(&job->src_parent);
    system_close(&job->dst_parent);
    delete job;
    return rc;
}

void copy_set_made_hook(std::function<void(int dir_fd, const std::string& name)> hook) {
    made_hook = std::move(hook);
}

void copy_set_step_bytes(CopyJob* job, uint64_t bytes) {
    job->step_bytes = bytes < MIN_STEP_BYTES ? MIN_STEP_BYTES
                      : bytes > STEP_BYTES   ? STEP_BYTES
                                             : bytes;
}

int copy_stop(CopyJob* job) {
    if (job == nullptr)
        return RC_GENERAL_FAILURE;
    if (job->finished || job->as_move)
        return copy_end(job);
    drop_file(job);
    // From the deepest level up: a level made under its own name or merged into an
    // existing directory keeps what is complete in it; a level written under a temporary
    // name to replace something goes with all below it, and the old entry stays.
    while (!job->stack.empty()) {
        Frame& frame = job->stack.back();
        bool temporary = !frame.merge && frame.work_name != frame.final_name;
        std::string work_name = frame.work_name;
        if (!frame.merge && !temporary)
            keep_frame_attributes(job, frame);
        if (!frame_pop(job)) {
            close_levels(job);
            break;
        }
        if (temporary)
            copy_remove_tree(top_dst_fd(job), work_name);
    }
    job->finished = true;
    job->result = RC_GENERAL_FAILURE;
    return copy_end(job);
}

namespace {

constexpr size_t TALLY_STEP_ENTRIES = 256;

// Counts one entry of dir_fd; a directory is opened to be counted through.
void tally_entry(CopyTally* tally, int dir_fd, const std::string& name) {
    struct stat st;
    if (system_retry([&] { return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0)
        return;
    tally->entries++;
    if (S_ISREG(st.st_mode)) {
        if (st.st_nlink < 2 || tally->seen.insert({st.st_dev, st.st_ino}).second)
            tally->bytes += static_cast<uint64_t>(st.st_size);
        return;
    }
    if (!S_ISDIR(st.st_mode))
        return;
    tally->directories++;
    CopyTallyFrame frame;
    frame.fd = open_child_dir(dir_fd, name, false);
    if (frame.fd < 0)
        return;
    struct stat opened {};
    if (fstat(frame.fd, &opened) != 0 || list_names(frame.fd, &frame.names) != RC_OK)
        frame.names.clear();
    frame.dev = opened.st_dev;
    frame.ino = opened.st_ino;
    tally->stack.push_back(std::move(frame));
    // Deeper than the levels kept open, the one far above lets its descriptor go; it is
    // opened again through ".." on the way back up, as the copy does.
    if (tally->stack.size() > OPEN_LEVELS)
        system_close(&tally->stack[tally->stack.size() - 1 - OPEN_LEVELS].fd);
}

} // namespace

void copy_tally_add(CopyTally* tally, int dir_fd, const std::string& name) {
    tally_entry(tally, dir_fd, name);
}

bool copy_tally_step(CopyTally* tally) {
    for (size_t done = 0; done < TALLY_STEP_ENTRIES && !tally->stack.empty(); done++) {
        CopyTallyFrame& frame = tally->stack.back();
        if (frame.next >= frame.names.size()) {
            if (tally->stack.size() >= 2) {
                CopyTallyFrame& parent = tally->stack[tally->stack.size() - 2];
                if (parent.fd < 0)
                    parent.fd = reopen_parent(frame.fd, parent.dev, parent.ino, O_RDONLY);
                if (parent.fd < 0) {
                    // The way back up is lost (moved meanwhile): the count ends here.
                    copy_tally_end(tally);
                    break;
                }
            }
            system_close(&frame.fd);
            tally->stack.pop_back();
            continue;
        }
        std::string name = frame.names[frame.next++];
        tally_entry(tally, frame.fd, name);
    }
    return !tally->stack.empty();
}

void copy_tally_end(CopyTally* tally) {
    for (CopyTallyFrame& frame : tally->stack)
        system_close(&frame.fd);
    tally->stack.clear();
}

// The tree being removed: the levels open now, from its top down, and what was done.
struct CopyRemoval {
    int dir_fd = -1; // the directory that holds the tree, held by the removal
    std::string name;
    std::vector<RemoveFrame> stack;
    bool started = false;
    bool finished = false;
    uint64_t removed = 0;
    uint64_t failures = 0;
    FilesResult failure; // the first
    std::string failed;  // the path of the entry it met, from dir_fd
    std::string current; // the path of the last entry removed, from dir_fd
    CopyKept kept;
};

namespace {

constexpr size_t REMOVE_STEP_ENTRIES = 512; // entries one step of a removal acts on at most

// What a test runs before the removal of a tree removes each entry of it.
std::function<void(int dir_fd, const std::string& name)> remove_hook;

// The path from the removal's directory to an entry of the deepest open level (to the
// level itself with an empty name).
std::string removal_path(const CopyRemoval* removal, const std::string& name) {
    std::string path;
    for (const RemoveFrame& frame : removal->stack)
        path += (path.empty() ? "" : "/") + frame.name;
    if (!name.empty())
        path += (path.empty() ? "" : "/") + name;
    return path;
}

// Counts a failure of the removal; the first is kept with the path it met.
void removal_failed(CopyRemoval* removal, int error, const std::string& name) {
    if (removal->failures++ == 0) {
        removal->failure = files_result_from_errno(error);
        removal->failed = removal_path(removal, name);
    }
}

// Removes one entry of the deepest open level: a file or a link goes as a name (a link is
// never followed); a directory is opened, without following a link, as a new level. False
// when it opened a level (a listing is a step's worth of work).
bool remove_entry(CopyRemoval* removal, const std::string& child) {
    int fd = removal->stack.back().fd;
    if (remove_hook)
        remove_hook(fd, child);
    if (system_retry([&] { return unlinkat(fd, child.c_str(), 0); }) == 0) {
        removal->removed++;
        removal->current = removal_path(removal, child);
        return true;
    }
    if (errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM) {
        removal_failed(removal, errno, child);
        return true;
    }
    int error = remove_push(removal->stack, fd, child);
    if (error == 0)
        return false;
    // Made a link or a file since it was a directory: that name goes, never what it leads to.
    if ((error == ELOOP || error == ENOTDIR) &&
        system_retry([&] { return unlinkat(fd, child.c_str(), 0); }) == 0) {
        removal->removed++;
        return true;
    }
    if (error != ENOENT)
        removal_failed(removal, error, child);
    return true;
}

// Closes the deepest level, all of whose entries were dealt with, and removes it where it is
// empty now; one that something came into meanwhile stays and is noted. False when the way
// back up is lost (the levels left are closed; what they hold stays).
bool remove_level(CopyRemoval* removal) {
    std::string done = removal->stack.back().name;
    if (!remove_pop(removal->stack)) {
        removal_failed(removal, errno != 0 ? errno : ESTALE, "");
        for (RemoveFrame& frame : removal->stack)
            system_close(&frame.fd);
        removal->stack.clear();
        return false;
    }
    int parent_fd = removal->stack.empty() ? removal->dir_fd : removal->stack.back().fd;
    if (system_retry([&] { return unlinkat(parent_fd, done.c_str(), AT_REMOVEDIR); }) == 0) {
        removal->removed++;
        removal->current = removal_path(removal, done);
        return true;
    }
    int error = errno;
    std::string path = removal_path(removal, done);
    if (error == ENOTEMPTY || error == EEXIST) {
        if (removal->kept.added++ == 0) {
            removal->kept.first = path;
            removal->kept.first_added = true;
        }
    } else if (error != ENOENT) {
        removal_failed(removal, error, "");
        removal->failed = path;
    }
    return true;
}

} // namespace

int copy_remove_begin(int dir_fd, const std::string& name, CopyRemoval** removal) {
    *removal = nullptr;
    int held = hold_directory(dir_fd);
    if (held < 0)
        return rc_from_errno(errno);
    *removal = new CopyRemoval;
    (*removal)->dir_fd = held;
    (*removal)->name = name;
    return COPY_IN_PROGRESS;
}

int copy_remove_step(CopyRemoval* removal) {
    if (removal->finished)
        return removal->failure.rc;
    if (!removal->started) {
        // The top entry: a file or a link goes at once, a directory is opened as the first
        // level (never through a link).
        removal->started = true;
        const char* name = removal->name.c_str();
        if (system_retry([&] { return unlinkat(removal->dir_fd, name, 0); }) == 0) {
            removal->removed++;
            removal->current = removal->name;
        } else if (errno != EISDIR && errno != EPERM) {
            removal_failed(removal, errno, removal->name);
        } else if (int error = remove_push(removal->stack, removal->dir_fd, removal->name)) {
            removal_failed(removal, error, removal->name);
        }
    }
    for (size_t done = 0; done < REMOVE_STEP_ENTRIES && !removal->stack.empty(); done++) {
        RemoveFrame& frame = removal->stack.back();
        if (frame.next < frame.names.size()) {
            // Copied: the frame moves when the stack grows.
            std::string child = frame.names[frame.next++];
            if (!remove_entry(removal, child))
                break;
        } else if (!remove_level(removal)) {
            break;
        }
    }
    if (!removal->stack.empty())
        return COPY_IN_PROGRESS;
    removal->finished = true;
    return removal->failure.rc;
}

void copy_remove_state(const CopyRemoval* removal, CopyRemoveState* state) {
    state->removed = removal->removed;
    state->current = removal->current;
    state->failures = removal->failures;
    state->failure = removal->failure;
    state->failed = removal->failed;
    state->kept = removal->kept;
}

void copy_remove_end(CopyRemoval* removal) {
    if (removal == nullptr)
        return;
    for (RemoveFrame& frame : removal->stack)
        system_close(&frame.fd);
    system_close(&removal->dir_fd);
    delete removal;
}

void copy_set_remove_hook(std::function<void(int dir_fd, const std::string& name)> hook) {
    remove_hook = std::move(hook);
}

int copy_remove_tree(int dir_fd, const std::string& name) {
    CopyRemoval* removal = nullptr;
    int rc = copy_remove_begin(dir_fd, name, &removal);
    while (rc == COPY_IN_PROGRESS)
        rc = copy_remove_step(removal);
    // A directory that something came into meanwhile is not empty, as rmdir would say.
    if (rc == RC_OK && removal != nullptr && removal->kept.added > 0)
        rc = rc_from_errno(ENOTEMPTY);
    copy_remove_end(removal);
    return rc;
}

void copy_take_record(CopyJob* job, CopyRecord* record) {
    *record = std::move(job->record);
    job->record = CopyRecord();
}

namespace {

// One directory level of a moved source being removed: its descriptor and its own entry in
// the record (the entries below it follow that one, up to its end).
struct CopiedFrame {
    int fd = -1;
    size_t at = 0;
};

// The path of an entry of the record from the directory of the move's source, for the
// message that names what stayed.
std::string copied_path(const CopyRecord& record, const std::vector<CopiedFrame>& stack,
                        const std::string& name) {
    std::string path;
    for (const CopiedFrame& frame : stack)
        path += record.entries[frame.at].name + "/";
    return path + name;
}

// Counts an entry left in the source.
void note_kept(CopyKept* kept, bool added, const std::string& path) {
    if (kept->changed + kept->added == 0) {
        kept->first = path;
        kept->first_added = added;
    }
    (added ? kept->added : kept->changed)++;
}

// True when what lies under a name now is the entry as the copy read it: the same file,
// of the same size and modification time (a directory: the same one; its own times change
// with what it holds, which is looked at entry by entry).
bool still_copied(const CopyCopied& entry, const struct stat& st) {
    if (st.st_dev != entry.dev || st.st_ino != entry.ino || (st.st_mode & S_IFMT) != entry.type)
        return false;
    if (S_ISDIR(st.st_mode))
        return true;
    return st.st_size == entry.size && st.st_mtim.tv_sec == entry.mtime_sec &&
           st.st_mtim.tv_nsec == entry.mtime_nsec;
}

// Counts the names of a directory whose recorded entries are all dealt with that the copy
// never saw, and gives in *left how many names are left in it at all (0: it may go).
FilesResult count_new(const CopyRecord& record, const std::vector<CopiedFrame>& stack,
                      CopyKept* kept, size_t* left) {
    const CopiedFrame& frame = stack.back();
    std::vector<std::string> names;
    *left = 1; // unless it is known to be empty, it stays
    int rc = list_names(frame.fd, &names);
    if (rc != RC_OK)
        return files_result(rc, files_last_cause());
    *left = names.size();
    std::set<std::string> copied;
    const std::vector<CopyCopied>& entries = record.entries;
    for (size_t at = frame.at + 1; at < entries[frame.at].end;
         at = S_ISDIR(entries[at].type) ? entries[at].end : at + 1)
        copied.insert(entries[at].name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (copied.count(name) == 0)
            note_kept(kept, true, copied_path(record, stack, name));
    }
    return FilesResult{};
}

// Opens a recorded directory of the source to remove what it holds, when it is still the
// one that was copied; else counts it as kept. Gives the descriptor, or -1.
int open_copied_dir(int parent_fd, const CopyCopied& entry, const std::string& path, CopyKept* kept,
                    FilesResult* failure) {
    int fd = open_child_dir(parent_fd, entry.name, false);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            note_kept(kept, false, path); // replaced by a link or a file just now
        else if (errno != ENOENT)
            *failure = files_result_from_errno(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *failure = files_result_from_errno(errno);
        system_close(&fd);
    } else if (!still_copied(entry, st)) {
        note_kept(kept, false, path);
        system_close(&fd);
    }
    return fd;
}

} // namespace

FilesResult copy_remove_copied(int dir_fd, const CopyRecord& record, CopyKept* kept) {
    FilesResult first;
    auto note = [&](FilesResult result) {
        if (first.ok())
            first = result;
    };
    const std::vector<CopyCopied>& entries = record.entries;
    if (entries.empty())
        return files_result(RC_GENERAL_FAILURE, 0); // nothing is known to have been copied
    std::vector<CopiedFrame> stack;
    size_t at = 0;   // the entry to look at now
    size_t stop = 1; // one past the last entry of the level being removed
    while (at < stop || !stack.empty()) {
        if (at >= stop) {
            // All of a directory's entries are dealt with: it goes when nothing else is in it.
            size_t done = stack.back().at;
            size_t left = 0;
            note(count_new(record, stack, kept, &left));
            int parent_fd = dir_fd;
            int error = 0;
            if (stack.size() >= 2) {
                CopiedFrame& parent = stack[stack.size() - 2];
                if (parent.fd < 0) {
                    const CopyCopied& above = entries[parent.at];
                    parent.fd = reopen_parent(stack.back().fd, above.dev, above.ino, O_RDONLY);
                    error = errno;
                }
                parent_fd = parent.fd;
            }
            system_close(&stack.back().fd);
            stack.pop_back();
            if (parent_fd < 0) {
                // The way back up is lost: what is left stays where it is.
                note(files_result_from_errno(error));
                for (CopiedFrame& rest : stack)
                    system_close(&rest.fd);
                break;
            }
            at = entries[done].end;
            stop = stack.empty() ? 1 : entries[stack.back().at].end;
            const std::string& name = entries[done].name;
            if (left > 0 ||
                system_retry([&] { return unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR); }) == 0)
                continue;
            if (errno == ENOTEMPTY || errno == EEXIST)
                note_kept(kept, true, copied_path(record, stack, name)); // filled just now
            else if (errno != ENOENT)
                note(files_result_from_errno(errno));
            continue;
        }
        const CopyCopied& entry = entries[at];
        bool is_dir = S_ISDIR(entry.type);
        size_t next = is_dir ? entry.end : at + 1;
        if (entry.skipped) {
            at = next; // the user chose to leave it: it stays, as asked
            continue;
        }
        int parent_fd = stack.empty() ? dir_fd : stack.back().fd;
        const char* name = entry.name.c_str();
        struct stat st;
        if (system_retry([&] { return fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
            if (errno != ENOENT) // gone already: nothing of it is left to remove
                note(files_result_from_errno(errno));
            at = next;
            continue;
        }
        if (!still_copied(entry, st)) {
            note_kept(kept, false, copied_path(record, stack, entry.name));
            at = next;
            continue;
        }
        if (!is_dir) {
            if (system_retry([&] { return unlinkat(parent_fd, name, 0); }) != 0 && errno != ENOENT)
                note(files_result_from_errno(errno));
            at = next;
            continue;
        }
        FilesResult failure;
        CopiedFrame frame;
        frame.fd = open_copied_dir(parent_fd, entry, copied_path(record, stack, entry.name), kept,
                                   &failure);
        note(failure);
        if (frame.fd < 0) {
            at = next;
            continue;
        }
        frame.at = at;
        stack.push_back(frame);
        if (stack.size() > OPEN_LEVELS)
            system_close(&stack[stack.size() - 1 - OPEN_LEVELS].fd);
        at++;
        stop = entry.end;
    }
    return first;
}
