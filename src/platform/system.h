// Small helpers around the system's calls that every layer shares: retrying a call that a
// signal interrupted, closing a descriptor, and splitting a host path into the directory
// that holds its last name and that name.
#pragma once

#include <cerrno>
#include <string>

// Calls call() again for as long as it fails with EINTR (a signal arrived while it waited)
// and returns its last result.
template <typename Call> auto system_retry(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

// Closes *fd when it is open and sets it to -1. Not retried: on Linux a close that a signal
// interrupted has closed the descriptor all the same. Returns 0, or -1 with errno set when
// the close reported a failure (a write that did not reach the file).
int system_close(int* fd);

// Splits a host path into the directory that holds its last name and that name; slashes at
// the end belong to neither. "a/b" gives "a" and "b", "b" gives "." and "b", "/b" gives "/"
// and "b", "/" gives "/" and ".". Either output may be null.
void system_split_path(const std::string& path, std::string* parent, std::string* name);
