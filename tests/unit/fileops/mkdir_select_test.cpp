// F7 and the selection by pattern on real temporary trees.
#include <string>

#include <poll.h>

#include "file_tree.h"
#include "fileops/mkdir_select.h"
#include "platform/worker.h"
#include "support/stall_fs.h"

namespace {

// Feeds queued keys to make_directory() and select_group() and checks the result on disk, in the
// panel's entries and in the text sent to the screen. Each test opens the panels first and queues
// the answers before the call, since the dialogs take them from the key queue. Where two sentinel
// keys follow the answers, they show that the operation read exactly its own.
class MkdirSelect : public FileTree {
  protected:
    std::string left(const std::string& name) const { return root + "/left/" + name; }
};

TEST_F(MkdirSelect, MakesTypedDirectory) {
    open_panels();
    // The row number is compared, not the entry on it, so the new directory may sort in anywhere.
    int row = panels[0].cursor_row;
    keys("new dir");
    key(KEY_ENTER);
    queue_sentinel();
    make_directory(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(std::filesystem::is_directory(left("new dir")));
    EXPECT_GE(index_of(panels[0], "new dir"), 0);
    EXPECT_EQ(panels[0].cursor_row, row);
}

// A bare name goes into the panel's own directory, also where its name holds a backslash.
TEST_F(MkdirSelect, MakesDirectoryBesideBackslashName) {
    std::filesystem::create_directory(left("p\\q"));
    open_panels();
    // set_side() changes only the paths; the entries are still those of root/left until
    // read_directory() below.
    set_side(0, left("p\\q"));
    switch_to_panel(&pair, 0);
    read_directory(&panels[0]);
    keys("new");
    key(KEY_ENTER);
    queue_sentinel();
    make_directory(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(std::filesystem::is_directory(left("p\\q/new")));
}

TEST_F(MkdirSelect, FailuresAndCancel) {
    std::filesystem::create_directory(left("old"));
    open_panels();
    struct Case {
        const char* typed;
        int end_key;
        // Also decides whether a key is queued to dismiss the message.
        bool message;
        const char* reason; // after "Couldn't make directory NAME: "
    };
    const Case cases[] = {
        {"", KEY_ENTER, true, "no such file or directory"}, // an empty name fails too
        {"old", KEY_ENTER, true, "it exists already"},
        {"none\\deeper", KEY_ENTER, true, "no such file or directory"}, // no such parent
        {"Q:\\x", KEY_ENTER, true, "no such drive"},                    // a drive that maps nowhere
        {"cancelled", KEY_ESC, false, ""},
    };
    for (const Case& c : cases) {
        keys(c.typed);
        key(c.end_key);
        // A missing key here would let the message swallow the sentinel; an extra one after Esc
        // would be read in its place.
        if (c.message)
            key(' ');
        queue_sentinel();
        forget_output();
        make_directory(&panels[0]);
        expect_sentinel();
        EXPECT_EQ(shown(std::string("Couldn't make directory ") + c.typed), c.message) << c.typed;
        if (c.message) {
            EXPECT_TRUE(shown(std::string("Couldn't make directory ") + c.typed + ": " + c.reason))
                << c.typed;
        }
    }
    // The failed "none\deeper" must not leave its parent behind.
    EXPECT_FALSE(exists(left("none")));
    EXPECT_FALSE(exists(left("cancelled")));
}

TEST_F(MkdirSelect, SelectAndUnselectByPattern) {
    for (const char* name : {"a.txt", "B.TXT", "c.doc"})
        write_file(left(name), name);
    // Its name matches "*.txt" too, so only its type can keep it unmarked.
    std::filesystem::create_directory(left("d.txt"));
    open_panels();
    std::string pattern = SELECT_PATTERN_START;
    ASSERT_EQ(pattern, "*");

    // Typing replaces the offered "*": the result below is "*.txt", not "**.txt".
    keys("*.txt");
    key(KEY_ENTER);
    select_group(&panels[0], 1, &pattern);
    EXPECT_EQ(pattern, "*.txt");
    EXPECT_TRUE(panels[0].entries[index_of(panels[0], "a.txt")].marked);
    EXPECT_TRUE(panels[0].entries[index_of(panels[0], "B.TXT")].marked);
    EXPECT_FALSE(panels[0].entries[index_of(panels[0], "c.doc")].marked);
    EXPECT_FALSE(panels[0].entries[index_of(panels[0], "d.txt")].marked) << "directories never";
    EXPECT_EQ(panels[0].marked_count, 2);

    // Esc keeps the pattern and the marks.
    keys("*");
    key(KEY_ESC);
    // Had Esc been taken as Enter, -1 with "*" would have unmarked both files.
    select_group(&panels[0], -1, &pattern);
    EXPECT_EQ(pattern, "*.txt");
    EXPECT_EQ(panels[0].marked_count, 2);

    // The pattern is offered again; Enter takes it.
    key(KEY_ENTER);
    select_group(&panels[0], -1, &pattern);
    EXPECT_EQ(panels[0].marked_count, 0);

    // "*" marks every file and no directory.
    keys("*");
    key(KEY_ENTER);
    queue_sentinel();
    select_group(&panels[0], 1, &pattern);
    expect_sentinel();
    // a.txt, B.TXT and c.doc; d.txt is left out.
    EXPECT_EQ(panels[0].marked_count, 3);
}

int screen_attr_at(int col, int row) {
    Cell cell;
    screen_read_cells(&cell, col, row, 1);
    return cell.attr;
}

// Takes the worker's events as the main loop does, until no job is left running and no
// event waits.
void settle(PanelPair* pair) {
    for (int round = 0; round < 20000; round++) {
        pollfd events = {worker_event_fd(), POLLIN, 0};
        if (poll(&events, 1, 1) > 0)
            panels_take_work_events(pair);
        else if (worker_running() == 0)
            return;
    }
    ADD_FAILURE() << "the worker did not settle";
}

// Thousands of files on a file system slower than the grace (no size is there when
// asked): every file matching is marked at once, the directories never, and the total
// comes whole once the sizes have arrived. The other panel, on the same listing, shows
// none of the marks.
TEST_F(MkdirSelect, SelectByPatternInALargeDirectory) {
    const int files = 3000;
    uint64_t all_bytes = 0, ones_bytes = 0;
    for (int i = 0; i < files; i++) {
        char name[16];
        snprintf(name, sizeof name, "n%04d", i);
        std::string content(size_t(i % 5 + 1), 'x');
        write_file(left(name), content);
        all_bytes += content.size();
        if (i >= 1000 && i < 2000)
            ones_bytes += content.size();
    }
    for (const char* name : {"n-dir", "n1-dir", "nx"})
        std::filesystem::create_directory(left(name));
    open_panels();
    set_side(1, root + "/left");
    ASSERT_EQ(read_directory_like(&panels[1], &panels[0]), 0);
    ASSERT_EQ(panels[0].count, files + 4);
    settle(&pair);

    const int saved_grace = panel_read_grace_ms;
    panel_read_grace_ms = 0;
    std::string pattern = "*";
    key(KEY_ENTER);
    queue_sentinel();
    select_group(&panels[0], 1, &pattern);
    expect_sentinel();
    EXPECT_EQ(panels[0].marked_count, files);
    settle(&pair);
    EXPECT_EQ(panels[0].marked_count, files);
    EXPECT_EQ(panels[0].marked_bytes, all_bytes);
    for (const char* name : {"n-dir", "n1-dir", "nx", ".."})
        EXPECT_FALSE(panels[0].entries[index_of(panels[0], name)].marked) << name;
    EXPECT_EQ(screen_attr_at(1, 1 + index_of(panels[0], "n0000")), 30) << "drawn marked";
    EXPECT_EQ(panels[1].marked_count, 0);
    for (int i = 0; i < panels[1].count; i++)
        ASSERT_FALSE(panels[1].entries[i].marked) << panels[1].entries[i].name;

    keys("n1*");
    key(KEY_ENTER);
    select_group(&panels[0], -1, &pattern);
    settle(&pair);
    EXPECT_EQ(panels[0].marked_count, files - 1000);
    EXPECT_EQ(panels[0].marked_bytes, all_bytes - ones_bytes);
    EXPECT_FALSE(panels[0].entries[index_of(panels[0], "n1500")].marked);
    EXPECT_TRUE(panels[0].entries[index_of(panels[0], "n2500")].marked);
    panel_read_grace_ms = saved_grace;
}

// On a file system that holds every call meanwhile, gray plus marks every file at once;
// the sizes, asked off the main thread, count once the file system answers, all of them
// (not only those near the rows in view).
TEST_F(MkdirSelect, SizesHeldByTheFileSystemCountOnceTheyCome) {
    const int files = 200;
    std::filesystem::create_directory(root + "/source");
    uint64_t all_bytes = 0;
    for (int i = 0; i < files; i++) {
        std::string content(size_t(i % 3 + 1), 'x');
        write_file(root + "/source/s" + std::to_string(1000 + i), content);
        all_bytes += content.size();
    }
    stall_fs::Mount mount;
    std::string why = mount.start(root + "/source", root + "/left", true);
    if (!why.empty())
        GTEST_SKIP() << "FUSE tests skipped: " << why;
    open_panels();
    ASSERT_EQ(panels[0].count, files + 1);
    settle(&pair);

    mount.hold();
    const int saved_grace = panel_read_grace_ms;
    panel_read_grace_ms = 0; // nothing is waited for: the file system holds it all
    std::string pattern = "*";
    key(KEY_ENTER);
    queue_sentinel();
    select_group(&panels[0], 1, &pattern);
    expect_sentinel();
    EXPECT_EQ(panels[0].marked_count, files) << "marked while the file system holds its calls";
    for (int waited = 0; waited < 5000 && !mount.holding(); waited += 10)
        usleep(10 * 1000);
    EXPECT_TRUE(mount.holding()) << "the sizes are asked of the file system";
    mount.release();
    settle(&pair);
    EXPECT_EQ(panels[0].marked_count, files);
    EXPECT_EQ(panels[0].marked_bytes, all_bytes);
    panel_read_grace_ms = saved_grace;
    if (chdir("/") != 0)
        ADD_FAILURE() << "chdir";
    mount.end();
}

} // namespace

namespace {

// The patterns mark directories only with the setting that asks for it, and never "..";
// at paths=drives not even then. An unmark by pattern takes directories as the mark does.
TEST_F(MkdirSelect, PatternsTakeDirectoriesOnlyWithTheSetting) {
    struct Case {
        PathStyle style;
        bool directories;
        bool marked; // the directories marked by "*"
    };
    const Case cases[] = {{PATH_STYLE_POSIX, false, false},
                          {PATH_STYLE_POSIX, true, true},
                          {PATH_STYLE_DRIVES, true, false}};
    for (const Case& c : cases) {
        style = c.style;
        std::filesystem::remove_all(root + "/left");
        std::filesystem::create_directory(root + "/left");
        write_file(left("a.txt"), "12");
        std::filesystem::create_directory(left("doc"));
        std::filesystem::create_directory(left("src.txt"));
        open_panels();
        select_group_mark(&panels[0], 1, "*", c.directories);
        EXPECT_EQ(panels[0].marked_count, c.marked ? 3 : 1);
        EXPECT_EQ(panels[0].marked_directories, c.marked ? 2 : 0);
        for (const char* name : {"doc", "src.txt"})
            EXPECT_EQ(panels[0].entries[index_of(panels[0], name)].marked != 0, c.marked) << name;
        EXPECT_FALSE(panels[0].entries[index_of(panels[0], "..")].marked);
        select_group_mark(&panels[0], -1, "*.txt", c.directories);
        EXPECT_EQ(panels[0].marked_count, c.marked ? 1 : 0);
        EXPECT_EQ(panels[0].entries[index_of(panels[0], "doc")].marked != 0, c.marked);
        window_close_all();
    }
}

} // namespace
