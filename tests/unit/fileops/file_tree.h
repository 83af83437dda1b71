// A temporary directory tree with both panels open on it over a screen model without a
// terminal; keys for the dialogs are queued before an operation runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "panels/cursor.h"
#include "panels/draw.h"
#include "panels/navigate.h"
#include "panels/panel.h"
#include "panels/panels.h"
#include "platform/drives.h"
#include "textwin/keyboard.h"
#include "textwin/screen.h"
#include "textwin/window.h"

constexpr int KEY_ENTER = 13;
constexpr int KEY_ESC = 27;
constexpr int SENTINEL = 'z';
constexpr int SENTINEL_END = 'q';

// The tests of this program run in a mount namespace of their own, made before any thread
// is: one made later holds only the thread that made it, and with its own working
// directory (a new mount namespace unshares the file-system attributes too), while the
// file operations run on worker threads. False where that is not allowed.
inline const bool own_mount_namespace = [] {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

class FileTree : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qz-fileops-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = std::filesystem::canonical(pattern).string();
        std::filesystem::create_directory(root + "/left");
        std::filesystem::create_directory(root + "/right");
        ASSERT_EQ(window_init_detached(20, 80, 25), 1);
        // Reads here answer; on a loaded machine they may take longer than the grace.
        panel_read_grace_ms = 60000;
    }

    void TearDown() override {
        if (getuid() == 0 && geteuid() != 0 && seteuid(0) != 0)
            ADD_FAILURE() << "seteuid";
        if (!small_mount.empty())
            umount2(small_mount.c_str(), MNT_DETACH);
        window_close_all();
        window_exit();
        if (chdir("/") != 0)
            ADD_FAILURE() << "chdir";
        std::error_code error;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(root, error);
        unsetenv("QZ_DRIVES");
    }

    // Opens the left panel on root/left (active) and the right one on root/right, both
    // showing drive letters (the look these tests were written for) unless style was set.
    void open_panels() {
        drives_init();
        set_side(0, root + "/left");
        set_side(1, root + "/right");
        panel_init(&panels[0], 0);
        panel_init(&panels[1], 1);
        switch_to_panel(&pair, 0);
    }

    void reread() {
        read_directory(&panels[0]);
        read_directory(&panels[1]);
    }

    void set_side(int side, const std::string& host) {
        panels[side].path_style = style;
        panels[side].host_path = host;
        if (style == PATH_STYLE_POSIX)
            panels[side].path = host;
        else
            ASSERT_TRUE(drives_from_host(host, &panels[side].path));
    }

    static void write_file(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    static int index_of(const Panel& panel, const std::string& name) {
        for (int i = 0; i < panel.count; i++) {
            if (name == panel.entries[i].name)
                return i;
        }
        return -1;
    }

    // Puts the cursor bar of the left panel on the entry.
    void cursor_on(const std::string& name) {
        int index = index_of(panels[0], name);
        ASSERT_GE(index, 0) << name;
        panels[0].top = 0;
        panels[0].cursor_row = index;
    }

    void mark(const std::string& name) {
        int index = index_of(panels[0], name);
        ASSERT_GE(index, 0) << name;
        mark_entry(&panels[0], index, 1);
    }

    static void keys(const std::string& typed) {
        for (char c : typed)
            keyboard_queue_key(static_cast<unsigned char>(c), 0);
    }
    static void key(int ch) {
        keyboard_queue_key(ch, ch == KEY_ESC ? 1 : ch == KEY_ENTER ? 0x1C : 0);
    }

    // Queued after an operation's answers; expect_sentinel() then finds both markers
    // exactly when the operation read all of its answers and nothing more.
    static void queue_sentinel() {
        key(SENTINEL);
        key(SENTINEL_END);
    }
    static void expect_sentinel() {
        EXPECT_EQ(read_key(), SENTINEL) << "the operation read a different number of keys";
        EXPECT_EQ(read_key(), SENTINEL_END);
    }

    // Whether a text went to the screen since the last forget_output(): the detached screen
    // keeps all its output, and a box's text goes out as one run.
    static bool shown(const std::string& text) {
        return screen_pending_output().find(text) != std::string::npos;
    }
    static void forget_output() { screen_discard_output(); }

    // Mounts a 64 KiB file system of its own on dir, in the mount namespace of the test
    // program's own (nothing outside sees it). False where mounting is not allowed.
    bool mount_small(const std::string& dir) { return mount_own(dir, "tmpfs", "size=64k"); }
    // Mounts a file system of the given type on dir the same way.
    bool mount_own(const std::string& dir, const char* type, const char* options) {
        if (!own_mount_namespace || mount(type, dir.c_str(), type, 0, options) != 0)
            return false;
        small_mount = dir;
        return true;
    }
    static bool remount_read_only(const std::string& dir) {
        return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    std::string root;
    std::string small_mount;
    PathStyle style = PATH_STYLE_DRIVES; // how the panels show paths (set before open_panels)
    PanelPair pair;
    Panel* panels = pair.sides;
};
