// The one table that turns errno values into the return codes the file operations act on.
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

} // namespace

int rc_from_errno(int error) {
    for (const ErrnoCode& entry : errno_codes) {
        if (entry.error == error)
            return entry.code;
    }
    return RC_GENERAL_FAILURE;
}
