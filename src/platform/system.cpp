// Small helpers around the system's calls: closing a descriptor, splitting a host path.
#include "platform/system.h"

#include <utility>

#include <unistd.h>

int system_close(int* fd) {
    if (*fd < 0)
        return 0;
    int rc = close(*fd);
    *fd = -1;
    return rc != 0 && errno != EINTR ? -1 : 0;
}

void system_split_path(const std::string& path, std::string* parent, std::string* name) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        end--;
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
        directory.assign(path, 0, slash);
        last.assign(path, slash + 1, end - slash - 1);
    }
    if (parent != nullptr)
        *parent = std::move(directory);
    if (name != nullptr)
        *name = std::move(last);
}
