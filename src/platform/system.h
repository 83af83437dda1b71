// Small helpers around the system's calls that every layer shares: retrying a call that a
// signal interrupted, writing all of a buffer, closing a descriptor and owning one, and
// splitting a host path into the directory that holds its last name and that name.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>

// Calls call() again for as long as it fails with EINTR (a signal arrived while it waited)
// and returns its last result.
template <typename Call> auto system_retry(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

// Writes all length bytes to fd through interrupted and partial writes; on a descriptor
// that would block, waits until it takes more. Returns 0, or the errno value of the write
// that failed (a write of nothing counts as EIO). Safe in a signal handler.
int system_write_all(int fd, const void* bytes, size_t length);

// Closes *fd when it is open and sets it to -1. Not retried: on Linux a close that a signal
// interrupted has closed the descriptor all the same. Returns 0, or -1 with errno set when
// the close reported a failure (a write that did not reach the file).
int system_close(int* fd);

// An open descriptor and its one owner: closed when the owner goes, moved, never copied.
class SystemFd {
  public:
    SystemFd() = default;
    explicit SystemFd(int fd) : fd_(fd) {}
    SystemFd(const SystemFd&) = delete;
    SystemFd& operator=(const SystemFd&) = delete;
    SystemFd(SystemFd&& other) noexcept : fd_(other.release()) {}
    SystemFd& operator=(SystemFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~SystemFd() { system_close(&fd_); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what is held and takes fd.
    void reset(int fd = -1) {
        system_close(&fd_);
        fd_ = fd;
    }
    // Closes now, for a caller that wants the close's report (a write that did not reach the
    // file): 0, or -1 with errno set.
    int close() { return system_close(&fd_); }

  private:
    int fd_ = -1;
};

// A second descriptor of fd, close-on-exec, owned by the result (not valid, with errno
// set, when the dup failed).
SystemFd system_dup(int fd);

// Splits a host path into the directory that holds its last name and that name; slashes at
// the end belong to neither. "a/b" gives "a" and "b", "b" gives "." and "b", "/b" gives "/"
// and "b", "/" gives "/" and ".". Either output may be null.
void system_split_path(const std::string& path, std::string* parent, std::string* name);
