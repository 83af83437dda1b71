// The one table that turns errno values into the return codes the file operations act on,
// and the words that tell the user why a service failed.
#include <cerrno>

#include "platform/files.h"

namespace {

struct ErrnoCode {
    int error;
    int code;
};

// Every errno the file services can meet, with the code of the nearest meaning. ENOENT is
// "file not found"; callers that can tell a missing directory of the path give 3 themselves.
constexpr ErrnoCode errno_codes[] = {
    {0, RC_OK},
    {ENOENT, RC_FILE_NOT_FOUND},
    {ENOTDIR, RC_PATH_NOT_FOUND},
    {ELOOP, RC_PATH_NOT_FOUND},
    {EACCES, RC_ACCESS_DENIED},
    {EPERM, RC_ACCESS_DENIED},
    {EEXIST, RC_ACCESS_DENIED},
    {ENOTEMPTY, RC_ACCESS_DENIED},
    {EISDIR, RC_ACCESS_DENIED},
    {ENODEV, RC_INVALID_DRIVE},
    {EXDEV, RC_NOT_SAME_DEVICE},
    {EROFS, RC_WRITE_PROTECT},
    {EBUSY, RC_SHARING_VIOLATION},
    {ETXTBSY, RC_SHARING_VIOLATION},
    {EAGAIN, RC_SHARING_VIOLATION},
    {ENOSPC, RC_DISK_FULL},
    {EDQUOT, RC_DISK_FULL},
    {EFBIG, RC_DISK_FULL},
    {ENAMETOOLONG, RC_NAME_TOO_LONG},
};

struct CauseWords {
    int cause;
    const char* words;
};

// Why a service failed, by the errno it met or by a cause of its own. An errno outside the
// table is told by its code's words.
constexpr CauseWords cause_words[] = {
    {CAUSE_SAME_FILE, "it is the file itself"},
    {CAUSE_INTO_ITSELF, "a directory cannot go into itself"},
    {CAUSE_READ_ONLY, "the file is read-only"},
    {CAUSE_SPECIAL, "a device, fifo or socket has no contents to copy"},
    {CAUSE_CHANGED, "the file changed while it was copied"},
    {ENOENT, "no such file or directory"},
    {ENOTDIR, "a part of the path is not a directory"},
    {ELOOP, "too many levels of links"},
    {EACCES, "permission denied"},
    {EPERM, "operation not permitted"},
    {EEXIST, "it exists already"},
    {ENOTEMPTY, "the directory is not empty"},
    {EISDIR, "it is a directory"},
    {ENODEV, "no such device"},
    {EXDEV, "not on the same file system"},
    {EROFS, "read-only file system"},
    {EBUSY, "it is in use"},
    {ETXTBSY, "the program is running"},
    {EAGAIN, "it is locked"},
    {ENOSPC, "no space left on the disk"},
    {EDQUOT, "disk quota exceeded"},
    {EFBIG, "the file is too large"},
    {ENAMETOOLONG, "the name is too long"},
    {EIO, "input/output error"},
    {EINVAL, "not possible there"},
    {EMLINK, "too many links"},
    {EOPNOTSUPP, "not supported by the file system"},
    {ESTALE, "the file changed while it was used"},
    {ENOMEM, "out of memory"},
    {EMFILE, "too many open files"},
    {ENFILE, "too many open files"},
};

struct CodeWords {
    int code;
    const char* words;
};

// The words of each return code, where no cause tells more.
constexpr CodeWords code_words[] = {
    {RC_FILE_NOT_FOUND, "no such file"},
    {RC_PATH_NOT_FOUND, "no such directory"},
    {RC_ACCESS_DENIED, "access denied"},
    {RC_INVALID_DRIVE, "no such drive"},
    {RC_CURRENT_DIRECTORY, "it is the current directory"},
    {RC_NOT_SAME_DEVICE, "not on the same device"},
    {RC_WRITE_PROTECT, "read-only file system"},
    {RC_GENERAL_FAILURE, "general failure"},
    {RC_SHARING_VIOLATION, "it is in use"},
    {RC_DISK_FULL, "the disk is full"},
    {RC_NAME_TOO_LONG, "the name is too long"},
};

// The cause of the last failure the services met on this thread: calls run on the worker's
// threads as well as on the main one, and a call left behind on its thread (the program
// ending) writes only its own.
thread_local int last_cause = 0;

// The code a cause stands for: the errno's code; a cause of our own gives the code its
// service returns with it.
int code_of_cause(int cause) {
    switch (cause) {
    case CAUSE_SAME_FILE:
    case CAUSE_INTO_ITSELF:
        return RC_SHARING_VIOLATION;
    case CAUSE_READ_ONLY:
        return RC_ACCESS_DENIED;
    case CAUSE_SPECIAL:
    case CAUSE_CHANGED:
        return RC_GENERAL_FAILURE;
    default:
        break;
    }
    for (const ErrnoCode& entry : errno_codes) {
        if (entry.error == cause)
            return entry.code;
    }
    return RC_GENERAL_FAILURE;
}

} // namespace

FilesResult files_result_from_errno(int error) {
    if (error == 0)
        return FilesResult{};
    for (const ErrnoCode& entry : errno_codes) {
        if (entry.error == error)
            return FilesResult{entry.code, error};
    }
    return FilesResult{RC_GENERAL_FAILURE, error};
}

int rc_from_errno(int error) {
    last_cause = error;
    return files_result_from_errno(error).rc;
}

int rc_with_cause(int rc, int cause) {
    last_cause = cause;
    return rc;
}

int files_last_cause() {
    return last_cause;
}

void files_clear_cause() {
    last_cause = 0;
}

const char* rc_reason(int rc, int cause) {
    // A cause left over from another failure never explains this one: it must give its code.
    // Path not found also comes from a missing name looked up in a directory that is gone.
    bool fits =
        cause != 0 && (code_of_cause(cause) == rc || (rc == RC_PATH_NOT_FOUND && cause == ENOENT));
    if (fits) {
        for (const CauseWords& entry : cause_words) {
            if (entry.cause == cause)
                return entry.words;
        }
    }
    for (const CodeWords& entry : code_words) {
        if (entry.code == rc)
            return entry.words;
    }
    return "general failure";
}

const char* rc_reason_last(int rc) {
    return rc_reason(rc, last_cause);
}
