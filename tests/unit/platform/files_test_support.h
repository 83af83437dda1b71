// Temporary trees and small tmpfs mounts for the tests of the file services.
#pragma once

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/copy.h"

namespace files_test {

// Writes text into a new or truncated file.
inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// The whole contents of a file, or "<missing>" when it cannot be opened.
inline std::string read_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    std::string text;
    char block[65536];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        text.append(block, static_cast<size_t>(n));
    close(fd);
    return text;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Number of names in a directory besides "." and "..".
inline int count_entries(const std::string& path) {
    std::string command = "ls -A '" + path + "' | wc -l";
    FILE* pipe = popen(command.c_str(), "r");
    int count = -1;
    if (pipe != nullptr) {
        if (fscanf(pipe, "%d", &count) != 1)
            count = -1;
        pclose(pipe);
    }
    return count;
}

// A fresh directory under /tmp for each test, removed with everything in it afterwards.
class TempDirTest : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        char pattern[] = "/tmp/qz-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        for (const std::string& point : mounts)
            umount2(point.c_str(), MNT_DETACH);
        int fd = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
        copy_remove_tree(fd, dir.substr(5));
        close(fd);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Mounts a tmpfs of the given size on a new directory; false (the test then skips)
    // where this process may not mount.
    bool mount_tmpfs(const std::string& name, const std::string& size) {
        return mount_fs(name, "tmpfs", "size=" + size);
    }
    // Mounts a ramfs, which keeps no extended attributes, the same way.
    bool mount_ramfs(const std::string& name) { return mount_fs(name, "ramfs", ""); }

  private:
    bool mount_fs(const std::string& name, const char* type, const std::string& options) {
        std::string point = path(name);
        mkdir(point.c_str(), 0755);
        if (mount(type, point.c_str(), type, 0, options.c_str()) != 0)
            return false;
        mounts.insert(mounts.begin(), point);
        return true;
    }

    std::vector<std::string> mounts;
};

} // namespace files_test
