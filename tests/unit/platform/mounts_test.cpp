// The mount table: lines parsed with their escapes, the mounts a user would choose, and the
// mount that holds a path.
#include "platform/mounts.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// A table as a container on a desktop machine might show it.
constexpr const char* TABLE =
    "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
    "27 32 0:25 / /sys rw,relatime - sysfs sysfs rw\n"
    "28 32 0:9 / /dev rw,relatime - devtmpfs devtmpfs rw,size=123k\n"
    "30 28 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "32 2 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
    "33 32 8:17 / /home rw,relatime shared:2 master:7 - ext4 /dev/sdb1 rw\n"
    "34 32 8:33 / /media/ann/USB\\040STICK rw,nosuid - vfat /dev/sdc1 rw,uid=1000\n"
    "35 32 8:34 / /run/media/ann/Back\\134up ro,nosuid - exfat /dev/sdd1 ro\n"
    "36 32 0:50 / /run/user/1000 rw - tmpfs tmpfs rw,mode=700\n"
    "37 36 0:51 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "38 27 0:32 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "39 32 0:60 / /mnt/nas rw - nfs4 nas:/export rw,vers=4.2\n"
    "40 32 0:61 / /home/ann/remote rw - fuse.sshfs ann@host:/ rw\n"
    "41 32 0:62 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw,lowerdir=x\n"
    "42 32 7:3 / /snap/core/123 ro - squashfs /dev/loop3 ro\n"
    "43 32 254:0 /var/lib/x/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
    "44 32 0:70 / /tmp rw - tmpfs tmpfs rw\n"
    "45 32 0:71 / /mnt/nas rw - cifs //nas/share rw\n"
    "not a line of the table\n"
    "46 32 0:72 / /half rw -\n";

TEST(Mounts, ParseUndoesEscapesAndSkipsLinesOfAnotherForm) {
    std::vector<MountEntry> all = mounts_parse(TABLE);
    // The table has twenty lines and two are refused: the plain sentence, and the /half line,
    // which ends at its dash with no type or source after it. The count is asserted because the
    // fixed indexes below rely on it.
    ASSERT_EQ(all.size(), 18u);
    EXPECT_EQ(all[4].point, "/");
    EXPECT_EQ(all[4].type, "ext4");
    EXPECT_EQ(all[4].source, "/dev/vda");
    EXPECT_FALSE(all[4].read_only);
    EXPECT_EQ(all[5].point, "/home"); // after two optional fields
    // The doubled backslash in the C++ literal leaves \040 in the table, the octal code of a
    // blank; \134 in the next entry is the backslash itself.
    EXPECT_EQ(all[6].point, "/media/ann/USB STICK");
    EXPECT_EQ(all[7].point, "/run/media/ann/Back\\up");
    EXPECT_TRUE(all[7].read_only);
    // The fourth field of a line is the directory inside the file system that is mounted. Here it
    // is a single file of device 254:0, the one also mounted at /, so device and source alone
    // would not tell the two entries apart.
    EXPECT_EQ(all[15].root, "/var/lib/x/hosts");
}

TEST(Mounts, ChoicesAreWhatAUserWouldGoTo) {
    std::vector<MountEntry> chosen = mounts_choices(TABLE);
    std::vector<std::string> points;
    for (const MountEntry& entry : chosen)
        points.push_back(entry.point);
    // The kernel's own, /run (but /run/media), container layers, snaps and files bound into
    // /etc go; /mnt/nas shows the cifs mount made over the nfs one.
    std::vector<std::string> expected = {"/",
                                         "/home",
                                         "/home/ann/remote",
                                         "/media/ann/USB STICK",
                                         "/mnt/nas",
                                         "/run/media/ann/Back\\up",
                                         "/tmp"};
    // Comparing whole vectors checks the order too: the choices come sorted by mount point, not as
    // the table has them, where /home/ann/remote stands after /mnt/nas.
    EXPECT_EQ(points, expected);
    EXPECT_EQ(chosen[4].type, "cifs");
}

TEST(Mounts, HoldingIsTheLongestMountPointOnWholeNames) {
    std::vector<MountEntry> all = mounts_parse(TABLE);
    struct Case {
        const char* path;
        const char* point;
    };
    // A mount point matches only where the path ends or goes on with a slash. So /homework begins
    // with the text /home yet falls to /, and /home/ann/remotes passes over the sshfs mount and
    // falls back to /home.
    const Case cases[] = {
        {"/", "/"},
        {"/usr/share", "/"},
        {"/home", "/home"},
        {"/homework", "/"},
        {"/home/ann/remote/x", "/home/ann/remote"},
        {"/home/ann/remotes", "/home"},
        {"/mnt/nas/a", "/mnt/nas"},
        {"/media/ann/USB STICK/DCIM", "/media/ann/USB STICK"},
    };
    for (const Case& c : cases) {
        const MountEntry* entry = mounts_holding(all, c.path);
        ASSERT_NE(entry, nullptr) << c.path;
        EXPECT_EQ(entry->point, c.point) << c.path;
    }
    EXPECT_EQ(mounts_holding(all, "/mnt/nas/a")->type, "cifs"); // the later of the two
    // With no entries there is not even a root to fall back on, so the result is null and a caller
    // must check before using it.
    EXPECT_EQ(mounts_holding({}, "/x"), nullptr);
}

TEST(Mounts, TheProcessTableHoldsTheRoot) {
    // This reads the live table of the running process, so only the presence of a holder for / is
    // checked; its type and source differ between machines.
    std::vector<MountEntry> all = mounts_parse(mounts_read_table());
    EXPECT_NE(mounts_holding(all, "/"), nullptr);
}

} // namespace
