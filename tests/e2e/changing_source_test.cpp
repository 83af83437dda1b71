// F5 and F6 from a file system that does not hold still: a FUSE pass-through whose reads
// answer short (as a flaky network file system may), and one that holds the last close of
// the file copied (its release, after the copy has read it whole) while the test changes
// the source beside it. The destination is a tmpfs (so that a move puts its copy on the
// disk at no cost to other work), and F6 copies and then removes its source. Skips where
// FUSE or the tmpfs cannot be mounted.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "support/stall_fs.h"

namespace {

class ChangingSource : public ::testing::Test {
  protected:
    void TearDown() override {
        harness_stop(h); // qz goes before the mounts do
        mount.end();
        if (out_mounted)
            umount2(path("out").c_str(), MNT_DETACH);
    }
    std::string path(const std::string& relative) const { return tree_path(tree, relative); }
    std::string contents(const std::string& relative) const {
        std::ifstream in(path(relative), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return in ? text.str() : "<missing>";
    }
    // Makes the tree (source/ shown at mount/, a tmpfs at out/ beside them), mounts it, and
    // starts qz in the mount with the right panel on out/. False (the test skips) without
    // FUSE or the tmpfs.
    bool start() {
        EXPECT_TRUE(tree_make(tree, {{"mount", TREE_DIR}, {"out", TREE_DIR}}));
        if (::mount("tmpfs", path("out").c_str(), "tmpfs", 0, "size=64m") != 0) {
            why = std::string("cannot mount a tmpfs: ") + strerror(errno);
            return false;
        }
        out_mounted = true;
        why = mount.start(path("source"), path("mount"));
        if (!why.empty())
            return false;
        HarnessOptions options;
        options.cwd = path("mount");
        options.args = {".", path("out")};
        options.env = {{"LC_ALL", "C"}};
        EXPECT_TRUE(harness_start(h, options)) << h.error;
        EXPECT_TRUE(harness_wait_for_text(h, 23, ">")) << harness_screen_dump(h);
        EXPECT_TRUE(harness_wait_quiet(h, 100));
        return true;
    }
    void press(const std::string& key) {
        ASSERT_TRUE(harness_press(h, key)) << key;
        ASSERT_TRUE(harness_wait_input_read(h));
        ASSERT_TRUE(harness_wait_quiet(h, 60));
    }
    // Moves the left panel's bar down onto name (row 21 names the entry under the bar).
    void bar_to(const std::string& name) {
        for (int tries = 0; tries < 10 && !harness_find_text(h, name, 21); tries++)
            press("Down");
        ASSERT_TRUE(harness_find_text(h, name, 21)) << harness_screen_dump(h);
    }
    // F5 or F6 of the entry under the bar into the other panel.
    void copy_or_move(const std::string& key, const std::string& prompt) {
        press(key);
        ASSERT_TRUE(harness_wait_for_text(h, -1, prompt)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
    }
    // Waits for a message, then takes it away with a key.
    void expect_message(const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            EXPECT_TRUE(harness_wait_for_text(h, -1, line)) << harness_screen_dump(h);
        press("Enter");
        for (const std::string& line : lines)
            EXPECT_FALSE(harness_find_text(h, line)) << harness_screen_dump(h);
    }
    // While the copied file's release is held: a file added to the source, and a new
    // version written beside the copied file and renamed over it, as an editor saves.
    void change_source_while_held(const std::string& added, const std::string& saved) {
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) { return mount.holding(); }))
            << harness_screen_dump(h);
        if (!added.empty()) {
            std::ofstream(path(added)) << "new";
        }
        std::string beside = path(saved) + ".new";
        std::ofstream(beside) << "second version";
        ASSERT_EQ(rename(beside.c_str(), path(saved).c_str()), 0);
        mount.release();
    }
    TempTree tree;
    stall_fs::Mount mount;
    Harness h;
    std::string why;
    bool out_mounted = false;
};

// Reads that return 1,000 bytes at a time: the kernel takes the first short answer for the
// end of the file. F5 says the file changed and leaves no copy; F6 says so and keeps the
// source whole.
TEST_F(ChangingSource, ShortReadsFailTheCopyAndTheMoveKeepsItsSource) {
    mount.max_read = 1000;
    ASSERT_TRUE(tree_make_data_file(tree, "source/big", 5 << 20));
    std::string big = contents("source/big");
    if (!start())
        GTEST_SKIP() << "skipped: " << why;
    bar_to("big");
    copy_or_move("F5", "Copy \"big\" to");
    expect_message({"Error 31 copying file big: the file changed while it was copied"});
    EXPECT_FALSE(tree_exists(path("out/big")));
    copy_or_move("F6", "Move/Rename \"big\" to");
    expect_message({"Error 31 moving file big: the file changed while it was copied"});
    EXPECT_FALSE(tree_exists(path("out/big")));
    EXPECT_TRUE(contents("source/big") == big) << "the source changed";
    EXPECT_TRUE(harness_find_text(h, "big", 21)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

// F6 of a directory: a file added to it while it is copied and a new version saved over
// its file once that is copied stay in the source, named in one message; the rest of the
// source goes, and the copy holds what was read.
TEST_F(ChangingSource, AMoveKeepsWhatChangedOrCameInItsSourceAndSaysSo) {
    mount.hold_only = "release";
    ASSERT_TRUE(tree_make_data_file(tree, "source/tree/file", 1 << 20));
    ASSERT_TRUE(tree_make(
        tree, {{"source/tree/sub", TREE_DIR}, {"source/tree/link", TREE_SYMLINK, "file"}}));
    std::string first = contents("source/tree/file");
    if (!start())
        GTEST_SKIP() << "skipped: " << why;
    bar_to("tree");
    mount.hold();
    copy_or_move("F6", "Move/Rename \"tree\" to");
    change_source_while_held("source/tree/added", "source/tree/file");
    expect_message(
        {"Kept in the source: 2 files (first: tree/file):", "changed or new since the copy began"});
    EXPECT_TRUE(contents("out/tree/file") == first) << "the copy is not what was read";
    EXPECT_TRUE(tree_exists(path("out/tree/sub")));
    EXPECT_TRUE(tree_exists(path("out/tree/link")));
    EXPECT_FALSE(tree_exists(path("out/tree/added")));
    EXPECT_EQ(contents("source/tree/file"), "second version");
    EXPECT_EQ(contents("source/tree/added"), "new");
    EXPECT_FALSE(tree_exists(path("source/tree/sub")));
    EXPECT_FALSE(tree_exists(path("source/tree/link")));
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

// F6 of one file that an editor saves anew once it is copied, before the move removes it:
// the new version stays under its name.
TEST_F(ChangingSource, AMoveOfAFileSavedAnewKeepsTheNewVersion) {
    mount.hold_only = "release";
    ASSERT_TRUE(tree_make_data_file(tree, "source/notes", 1 << 20));
    std::string first = contents("source/notes");
    if (!start())
        GTEST_SKIP() << "skipped: " << why;
    bar_to("notes");
    mount.hold();
    copy_or_move("F6", "Move/Rename \"notes\" to");
    change_source_while_held("", "source/notes");
    expect_message({"Kept in the source: 1 file (first: notes):", "changed since it was copied"});
    EXPECT_TRUE(contents("out/notes") == first) << "the copy is not what was read";
    EXPECT_EQ(contents("source/notes"), "second version");
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

} // namespace
