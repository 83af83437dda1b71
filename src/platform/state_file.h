// The small files qz keeps between runs or leaves for its caller (the command history, the
// --last-dir file): written so that nothing but the file itself is ever replaced, their
// directories made only below one that exists, and a lock for a read-change-write.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/system.h"

// Writes bytes as the whole content of path; what is there decides how:
// - nothing: a new file, mode 0600, written whole under a work name beside it, synced,
//   then renamed to path, so that a reader sees no part of it;
// - a regular file: replaced the same way, keeping its mode and, where allowed, its owner;
// - a device, pipe, tty or socket: opened and written; its node is never replaced;
// - a link: followed to decide, and the link stays. What it leads to is written as above
//   (a regular file is replaced in its own directory; a link that leads nowhere makes the
//   file it names), so a link to /dev/stdout writes to standard output.
// A directory, or a name ending in "/", gives EISDIR. Causes are errno values.
FilesResult state_file_write(const std::string& path, std::string_view bytes);

// Makes the directories named by relative ("a/b/c") below base, each missing one mode
// 0700. base must exist already: it is never made, nor anything above it. A "." or ".."
// in relative gives EINVAL; an existing name that is no directory ENOTDIR.
FilesResult state_file_make_dirs(const std::string& base, const std::string& relative);

// An exclusive lock for a read-change-write of path, held while fd is: flock on the
// regular file path + ".lock" beside it (made mode 0600, and kept: removing it would let
// two writers hold locks on two different files). Waits while another process holds it.
struct StateFileLock {
    SystemFd fd;
    FilesResult result;
};
StateFileLock state_file_lock(const std::string& path);
