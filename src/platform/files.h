// File services: delete, copy, move, make and remove directories, attributes, and the
// return codes the file operations act on, with the words that say why one failed. Each
// service comes in two forms: one on a host path, and one (_at) on a name relative to an
// open directory, which the file operations use so that a name always reaches the
// directory the panel lists, never the process's working directory. Names are used byte
// for byte: no separator or drive letter in them is interpreted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

// The return codes of the file services; every failure maps to one of them.
constexpr int RC_OK = 0;
constexpr int RC_FILE_NOT_FOUND = 2;
constexpr int RC_PATH_NOT_FOUND = 3;
constexpr int RC_ACCESS_DENIED = 5; // also: destination exists, directory not empty, read-only
constexpr int RC_INVALID_DRIVE = 15;
constexpr int RC_CURRENT_DIRECTORY = 16;
constexpr int RC_NOT_SAME_DEVICE = 17;
constexpr int RC_WRITE_PROTECT = 19; // read-only file system
constexpr int RC_GENERAL_FAILURE = 31;
constexpr int RC_SHARING_VIOLATION = 32; // busy, or copied onto or into itself
constexpr int RC_DISK_FULL = 112;        // also over quota
constexpr int RC_NAME_TOO_LONG = 206;

// Causes of a failure that no errno names, kept with the errno values (which are positive).
constexpr int CAUSE_SAME_FILE = -1;   // copied or moved onto itself
constexpr int CAUSE_INTO_ITSELF = -2; // a directory copied or moved into itself
constexpr int CAUSE_READ_ONLY = -3;   // the file is read-only by its mode
constexpr int CAUSE_SPECIAL = -4;     // a device, fifo or socket has no contents to copy
constexpr int CAUSE_CHANGED = -5;     // a file read short, grew or changed while it was copied

// The outcome of a service, carried by value: its return code and, for a failure, the
// cause behind it (an errno value or a CAUSE_*). New services return this rather than
// leaving the cause on the thread.
struct FilesResult {
    int rc = RC_OK;
    int cause = 0;
    bool ok() const { return rc == RC_OK; }
};
// The outcome for an errno value (0 is success); keeps nothing on the thread.
FilesResult files_result_from_errno(int error);
// The outcome for a code and a cause of its own.
inline FilesResult files_result(int rc, int cause) {
    return FilesResult{rc, cause};
}

// The cause of a failure is kept for the thread whose call met it: a caller reads it on
// the thread that made the call (a call made on the worker carries it back in its result).

// The return code for an errno value; the value is kept as the cause of the last failure.
int rc_from_errno(int error);
// Keeps cause as the cause of the last failure and returns rc.
int rc_with_cause(int rc, int cause);
// The cause of the last failure a service met on this thread (an errno value or a
// CAUSE_*), 0 when none was kept since files_clear_cause.
int files_last_cause();
void files_clear_cause();
// Why a service failed with rc, in words ("permission denied"): from cause where it gives
// that code, else from the code alone.
const char* rc_reason(int rc, int cause);
// The same for the cause kept last: what a message adds after the failure's own text.
const char* rc_reason_last(int rc);

// The attribute bits of a file, as files_attributes gives them.
constexpr uint16_t ATTR_READONLY = 0x01;  // the owner has no write permission
constexpr uint16_t ATTR_HIDDEN = 0x02;    // the name begins with "." and is not "." or ".."
constexpr uint16_t ATTR_SYSTEM = 0x04;    // a device, fifo or socket
constexpr uint16_t ATTR_DIRECTORY = 0x10; // a directory, or a link to one
constexpr uint16_t ATTR_ARCHIVE = 0x20;   // a regular file

// The attribute bits (ATTR_*) of a name with its lstat result; a link counts as what it
// points to when target (its stat) is given and valid.
uint16_t files_attributes(const char* name, const struct stat& st, const struct stat* target);

// Deletes a file; a read-only file (no owner write bit) gives RC_ACCESS_DENIED with the
// cause CAUSE_READ_ONLY.
int files_delete(const std::string& name);
int files_delete_at(int dir_fd, const std::string& name);
// Deletes a file whatever its mode, changing no mode: an unlink needs only the directory's
// permission, so the file's other names keep their mode; a link goes itself.
int files_force_delete(const std::string& name);
int files_force_delete_at(int dir_fd, const std::string& name);
// Removes an empty directory: a non-empty one gives RC_ACCESS_DENIED, the process's
// working directory RC_CURRENT_DIRECTORY, a mount point RC_SHARING_VIOLATION. A link to a
// directory is removed itself (the directory it names stays).
int files_delete_dir(const std::string& name);
int files_delete_dir_at(int dir_fd, const std::string& name);
int files_create_dir(const std::string& name);
int files_create_dir_at(int dir_fd, const std::string& name);
// Makes the directory `path` and every directory missing on the way to it, as mkdir -p
// does, one name at a time: relative to dir_fd, or from "/" where path is absolute (names
// separated by "/", without ".."). A directory that is there is gone into as its name
// leads; one made here is opened without following a link, so that a link put in its place
// meanwhile is never followed. The last one must be new. On failure *failed is the part of
// path up to the name that failed ("a/b" of "a/b/c"; "/tmp/x" of "/tmp/x/y").
FilesResult files_create_dirs_at(int dir_fd, const std::string& path, std::string* failed);
// Reads the attribute bits; sets them back (only the read-only bit changes the mode). The
// mode set is the named file's own: a link is never followed (RC_ACCESS_DENIED for a link).
int files_query_attr(const std::string& name, uint16_t* attr);
int files_query_attr_at(int dir_fd, const std::string& name, uint16_t* attr);
int files_set_attr(const std::string& name, uint16_t attr);
int files_set_attr_at(int dir_fd, const std::string& name, uint16_t attr);
// True when the name is an existing directory (or a link to one).
bool files_is_directory(const std::string& name);
bool files_is_directory_at(int dir_fd, const std::string& name);
// lstat of a name relative to a directory (retried on EINTR): true when something, even a
// dangling link, is there.
bool files_lstat_at(int dir_fd, const std::string& name, struct stat* st);
// True when an open directory still exists: it has not been removed since it was opened.
bool files_directory_alive(int dir_fd);

// What a copy or a move could not keep, by kind, for one message at the end of an
// operation: how many entries lost it, the name of the first, and the system's reason
// (an errno value) for the first.
enum CopyLossKind {
    LOST_XATTRS,
    LOST_ACLS,
    LOST_OWNERS,
    LOST_LINKS,
    LOST_MODES, // the destination refused the mode (chmod)
    LOST_TIMES, // it refused the access and modification times
    LOST_KINDS
};
struct CopyLosses {
    uint64_t count[LOST_KINDS] = {};
    std::string first[LOST_KINDS];
    int error[LOST_KINDS] = {};
};

// What the moves of an operation left in their sources because it was not what they had
// copied: entries changed since they were copied, and entries new since the copy began
// (each removed entry is the very file that was copied; the rest stays).
struct CopyKept {
    uint64_t changed = 0;
    uint64_t added = 0;
    std::string first; // the first left, as a path from the directory of its move's source
    bool first_added = false;
};

// Where the first copy of a file with several names went, so that its other names among
// the entries of the same operation are made as links to it.
struct CopyLinked {
    std::string path;  // from the destination directory of the operation
    uint64_t left = 0; // names still to come
    // The copy itself, checked before a link is made to it (an inode number alone may have
    // been given to another file since).
    uint64_t copy_dev = 0;
    uint64_t copy_ino = 0;
    int64_t copy_size = 0;
    int64_t copy_mtime_sec = 0;
    int64_t copy_mtime_nsec = 0;
};

// The files that changed while they were copied (COPY_KEEP_CHANGED): how many, and the
// first few by their paths from the copy's top entry, each named once.
struct CopyChanged {
    static constexpr size_t NAMED = 100;
    uint64_t count = 0;
    std::vector<std::string> paths; // at most NAMED
};

// What the copies and moves of one operation share: what they could not keep, and the
// files with several names copied so far (by the source's device and inode), for one
// destination directory.
struct CopySet {
    CopyLosses losses;
    CopyKept kept;
    CopyChanged changed;
    std::map<std::pair<uint64_t, uint64_t>, CopyLinked> links;
    uint64_t links_dev = 0; // the destination directory the paths of links start from
    uint64_t links_ino = 0;
};

constexpr unsigned COPY_REPLACE = 1;
// A link named as the source is copied as the link, not as what it leads to.
constexpr unsigned COPY_LINK = 2;
// With COPY_REPLACE: a directory copied onto an existing one is merged, and each entry of
// the tree that is already there is asked about (the step gives COPY_ASKS; see copy.h)
// rather than replaced.
constexpr unsigned COPY_ASK = 4;
// A file that another program changes while it is copied does not fail the copy: it is
// copied up to the size it had when its copy began (a file that shrank, to its new end) and
// counted in set->changed; a move keeps such a source. Without it the copy fails with
// CAUSE_CHANGED. A read that ends short while the file still says it is longer fails all
// the same (a file system that answers less than asked, not a file that changed).
constexpr unsigned COPY_KEEP_CHANGED = 0x800;
// Carries on a copy that was cut short (the program was killed): what lies at the
// destination is what that copy left. Directories there are filled (and given their
// source's mode and times), a file of the source's size and modification time is taken as
// copied and not copied again, any other file is replaced whole. A move's copy notes what
// it took as copied, so that its source goes as after a whole copy.
constexpr unsigned COPY_RESUME = 0x400;
// Copies a file or a directory tree. Without COPY_REPLACE an existing destination gives
// RC_ACCESS_DENIED and is not touched; with it the destination is replaced only once the
// whole copy has succeeded (a directory onto a directory: its entries are copied into it,
// each replaced file whole or not at all). A file is never copied onto itself, a directory
// never into itself (both RC_SHARING_VIOLATION). A device, fifo or socket alone gives
// RC_GENERAL_FAILURE and is never opened; links inside a tree are copied as links. Keeps
// holes, mode, owner and group where allowed, times, extended attributes and ACLs, and hard
// links within the tree and with the earlier entries of *set (if given); what the
// destination could not keep is added to set->losses.
int files_copy(const std::string& source, const std::string& destination, unsigned option,
               CopySet* set = nullptr);
int files_copy_at(int source_dir, const std::string& source, int destination_dir,
                  const std::string& destination, unsigned option, CopySet* set = nullptr);
constexpr unsigned MOVE_REPLACE = 1;
// With MOVE_REPLACE: a directory moved onto an existing directory that holds anything is
// merged into it (by renames on one file system, else by copying), each entry already
// there asked about as COPY_ASK asks, instead of failing as a rename does.
constexpr unsigned MOVE_ASK = 4;
// A move by copying takes COPY_KEEP_CHANGED and COPY_RESUME as a copy does (same values).
constexpr unsigned MOVE_KEEP_CHANGED = COPY_KEEP_CHANGED;
constexpr unsigned MOVE_RESUME = COPY_RESUME;
// Moves or renames. Without MOVE_REPLACE an existing destination gives RC_ACCESS_DENIED;
// with it the destination is replaced in one step (a directory replaces only an empty
// one). A move onto itself changes nothing and gives 0; a directory into itself gives
// RC_SHARING_VIOLATION; onto another name of the same file (a hard link) gives
// RC_SHARING_VIOLATION with CAUSE_SAME_FILE, both names staying. Across file systems the
// source is copied and removed only after the whole copy succeeded, entry by entry, each
// only where it is still the file that was copied.
int files_move(const std::string& source, const std::string& destination, unsigned option);
int files_move_at(int source_dir, const std::string& source, int destination_dir,
                  const std::string& destination, unsigned option);
// As files_move, telling a move that happened from one that did not: where the source was
// copied whole to another file system but could not be removed after, gives 0 and puts
// the removal's code in *source_rc (0 in every other case). A move by copying shares *set
// (if given) as a copy does; what it left in the source because it changed or came since
// the copy began is no failure and is counted in set->kept.
int files_move_reporting(const std::string& source, const std::string& destination, unsigned option,
                         int* source_rc, CopySet* set = nullptr);
int files_move_reporting_at(int source_dir, const std::string& source, int destination_dir,
                            const std::string& destination, unsigned option, int* source_rc,
                            CopySet* set = nullptr);

// The entry a copy of COPY_ASK stopped at (its step gave COPY_ASKS).
struct CopyQuestion {
    std::string path;        // from the top of the copy: "sub/a" for the entry a in sub
    struct stat existing {}; // what the destination holds (lstat)
    struct stat source {};   // what would take its place (lstat)
    // False where the destination holds a directory and the source a file: a directory is
    // never removed to make room for a file, and any answer leaves that entry out.
    bool replaceable = true;
};
// What the caller says to a question: replace this entry, leave it, replace it and every
// later one without asking, or from this one on replace only what is older (by modification
// time) than the source and leave the rest without asking.
enum CopyAnswer { COPY_ANSWER_REPLACE, COPY_ANSWER_SKIP, COPY_ANSWER_ALL, COPY_ANSWER_OLDER };

// A copy or a move under way in steps, for a caller that shows progress and may stop it.
struct CopyJob;
struct FilesTransfer {
    CopyJob* job = nullptr; // the copy, while one runs (null: nothing to step)
    bool move = false;      // a move by copying: the source goes once the copy is whole
    int source_dir = -1;    // where the moved source lies
    std::string source;
    int destination_dir = -1; // put on the disk before the source goes
    CopySet* set = nullptr;   // where a move counts what it left in its source
};
// files_copy_at begun: returns COPY_IN_PROGRESS (-1) with transfer->job set, or the final
// code when the copy ended at once (transfer->job null).
int files_copy_begin_at(int source_dir, const std::string& source, int destination_dir,
                        const std::string& destination, unsigned option, CopySet* set,
                        FilesTransfer* transfer);
// files_move_reporting_at begun the same way: a rename is done at once and gives its code;
// a move to another file system gives COPY_IN_PROGRESS and is carried out in steps.
int files_move_begin_at(int source_dir, const std::string& source, int destination_dir,
                        const std::string& destination, unsigned option, CopySet* set,
                        FilesTransfer* transfer);
// One bounded step: COPY_IN_PROGRESS while there is more, COPY_ASKS (-4) while it waits on
// the answer to a question (COPY_ASK, MOVE_ASK), else the copy's final code.
int files_transfer_step(FilesTransfer* transfer);
// The question a transfer waits on, and its answer (copy_question, copy_answer).
bool files_transfer_question(const FilesTransfer* transfer, CopyQuestion* question);
void files_transfer_answer(FilesTransfer* transfer, CopyAnswer answer);
// Ends a transfer that had a job. Not stopped and finished: a move's copy is synced, then
// its source removed (the removal's code in *source_rc, as files_move_reporting gives it).
// Stopped (or unfinished): a copy keeps what copy_stop keeps; a move removes all it wrote
// and leaves its source whole (a merge by renames keeps what it has renamed: each entry is
// whole in one place or the other). Returns the final code (RC_GENERAL_FAILURE when stopped).
int files_transfer_end(FilesTransfer* transfer, bool stop, int* source_rc);
