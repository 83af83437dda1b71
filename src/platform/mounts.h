// The mounted file systems, read from the kernel's mount table (/proc/self/mountinfo): the
// parse of its lines, the choice of the ones a user would go to, and the mount that holds
// a path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One line of the mount table.
struct MountEntry {
    std::string point;  // where it is mounted, unescaped: "/media/ann/USB STICK"
    std::string root;   // the directory of the file system seen there ("/" for a whole one)
    std::string type;   // "ext4", "nfs4", "fuse.sshfs"
    std::string source; // "/dev/sda1", "server:/export", "tmpfs"
    bool read_only = false;
};

// Every well-formed line of a mount table, in its order; a line that is not of the
// table's form is skipped. Octal escapes (\040 for a blank) are undone in names.
std::vector<MountEntry> mounts_parse(std::string_view table);
// True for a file system a user would choose to go to: the root, disks, removable and
// network mounts, tmpfs mounts of their own; not the kernel's own (proc, sysfs, cgroups,
// devices), nor what lies below /proc, /sys, /dev or /run (but /run/media), nor the
// layers and images of containers and snaps.
bool mounts_user_would_choose(const MountEntry& entry);
// The mounts of a table that a user would choose, each mount point once (a later mount
// on the same point hides the earlier), sorted by mount point.
std::vector<MountEntry> mounts_choices(std::string_view table);
// The entry of the mount that holds host_path (an absolute path without links or dots):
// the last mounted of those whose mount point is the longest prefix of it; null when none.
const MountEntry* mounts_holding(const std::vector<MountEntry>& mounts,
                                 const std::string& host_path);
// The kernel's mount table of this process, or empty when it cannot be read.
std::string mounts_read_table();
