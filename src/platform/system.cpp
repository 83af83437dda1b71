// Small helpers around the system's calls: writing a whole buffer, closing a descriptor,
// splitting a host path.
#include "platform/system.h"

#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int system_write_all(int fd, const void* bytes, size_t length) {
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = system_retry([&] { return write(fd, next, length); });
        if (n > 0) {
            next += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The poll's own result is not looked at: whether it woke for room or for an error,
            // the next write tells which.
            pollfd wait = {fd, POLLOUT, 0};
            system_retry([&] { return poll(&wait, 1, -1); });
        } else {
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}

int system_close(int* fd) {
    // A descriptor already closed or released holds -1, so SystemFd's destructor can follow its
    // close() without closing a reused number.
    if (*fd < 0)
        return 0;
    int rc = close(*fd);
    *fd = -1;
    return rc != 0 && errno != EINTR ? -1 : 0;
}

SystemFd system_dup(int fd) {
    return SystemFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

void system_split_path(const std::string& path, std::string* parent, std::string* name) {
    size_t end = path.size();
    // "a/b//" leaves end at 3; stopping at 1 keeps the slash of "/" itself.
    while (end > 1 && path[end - 1] == '/')
        end--;
    // For an empty path end - 1 would wrap, so it counts as having no slash and gives "." and "".
    size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    std::string directory;
    std::string last;
    if (slash == std::string::npos) {
        directory.assign(1, '.');
        last.assign(path, 0, end);
    } else if (slash == 0 && end == 1) {
        directory.assign(1, '/');
        last.assign(1, '.');
    } else if (slash == 0) {
        directory.assign(1, '/');
        last.assign(path, 1, end - 1);
    } else {
        // Only the last slash is dropped: "a//b" gives "a/" and "b".
        directory.assign(path, 0, slash);
        last.assign(path, slash + 1, end - slash - 1);
    }
    // The outputs are set after the last read of path, so either may be the same string as path.
    if (parent != nullptr)
        *parent = std::move(directory);
    if (name != nullptr)
        *name = std::move(last);
}
