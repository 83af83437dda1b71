// How many descriptors this process has open, for tests that check that none is left behind.
#pragma once

#include <dirent.h>

// The entries of /proc/self/fd (the listing's own descriptor and "." and ".." among them,
// so only differences between two counts mean anything).
inline int open_descriptors() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (fds != nullptr && readdir(fds) != nullptr)
        count++;
    if (fds != nullptr)
        closedir(fds);
    return count;
}
