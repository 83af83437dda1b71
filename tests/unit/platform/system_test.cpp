// The shared helpers around the system's calls: the whole-buffer write and the path split.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A buffer several times a pipe's capacity reaches a slow reader whole through a
// descriptor that would block, in order.
TEST(SystemWriteAll, NonBlockingPipeGetsEveryByte) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    std::string got;
    std::thread reader([&] {
        int flags = fcntl(fds[0], F_GETFL);
        fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK);
        char chunk[1000];
        for (;;) {
            ssize_t n = read(fds[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(system_write_all(fds[1], data.data(), data.size()), 0);
    system_close(&fds[1]);
    reader.join();
    system_close(&fds[0]);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(SystemWriteAll, FailureGivesTheReason) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    system_close(&fds[0]);
    void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(system_write_all(fds[1], "x", 1), EPIPE);
    std::signal(SIGPIPE, old);
    system_close(&fds[1]);
    EXPECT_EQ(fds[1], -1);
    EXPECT_EQ(system_write_all(-1, "x", 1), EBADF);
    EXPECT_EQ(system_write_all(-1, "", 0), 0); // nothing to write never fails
}

TEST(SystemSplitPath, Table) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    const Case cases[] = {
        {"a/b", "a", "b"},  {"b", ".", "b"},       {"/b", "/", "b"},      {"/", "/", "."},
        {"a/b/", "a", "b"}, {"/x/y//", "/x", "y"}, {"a/b/c", "a/b", "c"},
    };
    for (const Case& c : cases) {
        std::string parent, name;
        system_split_path(c.path, &parent, &name);
        EXPECT_EQ(parent, c.parent) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

} // namespace

TEST(SystemFd, OwnsClosesAndMovesItsDescriptor) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    int read_end = pipe_fds[0];
    {
        SystemFd owner(read_end);
        SystemFd moved(std::move(owner));
        EXPECT_FALSE(owner.valid());
        EXPECT_EQ(moved.get(), read_end);
        SystemFd copy = system_dup(moved.get());
        ASSERT_TRUE(copy.valid());
        EXPECT_NE(copy.get(), read_end);
        EXPECT_TRUE(fcntl(copy.get(), F_GETFD) & FD_CLOEXEC);
    }
    // Both the moved owner and the dup closed theirs: the read end is gone.
    EXPECT_EQ(fcntl(read_end, F_GETFD), -1);
    close(pipe_fds[1]);
}
