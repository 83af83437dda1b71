// F8 on real temporary trees: the confirmation answers, read-only files, marked files with
// their two confirmations, directories empty and not, links to directories, and a batch
// that goes on after a failure.
#include <string>
#include <vector>

#include "file_tree.h"
#include "fileops/delete.h"
#include "fileops/progress.h"
#include "platform/copy.h"

namespace {

class Delete : public FileTree {
  protected:
    std::string left(const std::string& name) const { return root + "/left/" + name; }
};

TEST_F(Delete, ConfirmationAnswers) {
    struct Case {
        int key;
        bool deleted;
    };
    const Case cases[] = {{KEY_ENTER, true}, {'y', true},  {'Y', true},
                          {KEY_ESC, false},  {'n', false}, {0, false}};
    open_panels();
    for (const Case& c : cases) {
        write_file(left("a.txt"), "alpha");
        read_directory(&panels[0]);
        cursor_on("a.txt");
        key(c.key);
        queue_sentinel();
        delete_entries(&panels[0]);
        expect_sentinel();
        EXPECT_EQ(exists(left("a.txt")), !c.deleted) << "key " << c.key;
        EXPECT_EQ(index_of(panels[0], "a.txt") >= 0, !c.deleted) << "the panel is read again";
    }
}

TEST_F(Delete, ReadOnlyFileAsksFirst) {
    open_panels();
    for (int answer : {'n', 'Y'}) {
        write_file(left("ro"), "x");
        chmod(left("ro").c_str(), 0444);
        read_directory(&panels[0]);
        cursor_on("ro");
        key(KEY_ENTER);
        key(answer);
        queue_sentinel();
        forget_output();
        delete_entries(&panels[0]);
        expect_sentinel();
        EXPECT_TRUE(shown("File ro is Read Only, Delete anyway? (y/n)"));
        EXPECT_EQ(exists(left("ro")), answer == 'n');
    }
}

// Yes to the read-only question where the file still cannot go (its directory is not
// writable): the failure is reported and the file keeps its read-only mode. Run as root,
// the test acts as nobody, who owns the file but not the directory.
TEST_F(Delete, ReadOnlyFileThatCannotGoStaysReadOnly) {
    write_file(left("ro"), "x");
    chmod(left("ro").c_str(), 0444);
    chmod(root.c_str(), 0755);
    chmod((root + "/left").c_str(), 0555);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(left("ro").c_str(), 65534, 65534), 0);
        ASSERT_EQ(seteuid(65534), 0);
    }
    open_panels();
    cursor_on("ro");
    key(KEY_ENTER);
    key('y');
    key(' ');
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(shown("Error 5:Cannot delete file ro"));
    struct stat st;
    ASSERT_EQ(stat(left("ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Yes to the read-only question removes the name and nothing else: the file's other name
// keeps its read-only mode (an unlink needs only the directory to be writable).
TEST_F(Delete, ReadOnlyFileWithTwoNamesKeepsItsModeUnderTheOther) {
    write_file(left("ro"), "x");
    chmod(left("ro").c_str(), 0444);
    ASSERT_EQ(link(left("ro").c_str(), (root + "/other").c_str()), 0);
    open_panels();
    cursor_on("ro");
    key(KEY_ENTER);
    key('y');
    queue_sentinel();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_FALSE(exists(left("ro")));
    struct stat st;
    ASSERT_EQ(stat((root + "/other").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_nlink, 1u);
}

// Two confirmations; a no at either deletes nothing and keeps the marks.
TEST_F(Delete, MarkedFiles) {
    struct Case {
        std::vector<int> answers;
        bool deleted;
    };
    const Case cases[] = {
        {{'n'}, false}, {{'y', 'n'}, false}, {{'y', KEY_ESC}, false}, {{KEY_ENTER, 'y'}, true}};
    open_panels();
    for (const Case& c : cases) {
        write_file(left("a"), "1");
        write_file(left("b"), "2");
        write_file(left("c"), "3");
        read_directory(&panels[0]);
        mark("a");
        mark("c");
        for (int answer : c.answers)
            key(answer);
        queue_sentinel();
        delete_entries(&panels[0]);
        expect_sentinel();
        EXPECT_EQ(exists(left("a")), !c.deleted);
        EXPECT_EQ(exists(left("c")), !c.deleted);
        EXPECT_TRUE(exists(left("b"))) << "an unmarked file stays";
        EXPECT_EQ(panels[0].marked_count, c.deleted ? 0 : 2);
    }
}

// A read-only file among marked ones asks for itself alone; a vanished one is reported;
// the rest are deleted.
TEST_F(Delete, BatchGoesOnPastReadOnlyAndVanishedFiles) {
    for (const char* name : {"a", "b", "c", "d"})
        write_file(left(name), name);
    chmod(left("b").c_str(), 0444);
    open_panels();
    for (const char* name : {"a", "b", "c", "d"})
        mark(name);
    std::filesystem::remove(left("c"));
    key('y');
    key('y');
    key('n'); // keep the read-only b
    key(' '); // the message for c
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(shown("Error 2:Cannot delete file c"));
    EXPECT_FALSE(exists(left("a")));
    EXPECT_TRUE(exists(left("b")));
    EXPECT_FALSE(exists(left("d")));
}

TEST_F(Delete, Directories) {
    std::filesystem::create_directory(left("empty"));
    std::filesystem::create_directory(left("full"));
    write_file(left("full/inside"), "x");
    open_panels();

    cursor_on("empty");
    key(KEY_ENTER);
    queue_sentinel();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_FALSE(exists(left("empty")));

    cursor_on("full");
    key(KEY_ENTER);
    key(' ');
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(shown("Deleting the directory"));
    EXPECT_TRUE(shown("Directory full is not empty"));
    EXPECT_TRUE(exists(left("full/inside")));

    // A directory that gained a file after it was listed.
    std::filesystem::create_directory(left("later"));
    read_directory(&panels[0]);
    write_file(left("later/new"), "x");
    cursor_on("later");
    key(KEY_ENTER);
    key(' ');
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(shown("Directory later is not empty"));
    EXPECT_TRUE(exists(left("later/new")));

    cursor_on("..");
    key(KEY_ENTER);
    key(' ');
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(shown(" .. ")) << "the system refuses the parent entry, and the message names it";
    EXPECT_TRUE(exists(left("")));
}

// A link to a directory lists as a directory; F8 removes the link, never what it points to.
TEST_F(Delete, LinkToDirectoryRemovesOnlyTheLink) {
    std::filesystem::create_directory(root + "/target");
    write_file(root + "/target/kept", "x");
    std::filesystem::create_directory_symlink(root + "/target", left("link"));
    open_panels();
    cursor_on("link");
    key(KEY_ENTER);
    queue_sentinel();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_FALSE(exists(left("link")));
    EXPECT_EQ(read_file(root + "/target/kept"), "x");
}

// On a read-only file system: the plain delete reports its code; the read-only question
// answered yes ends in a force delete that fails too, and that failure is reported.
TEST_F(Delete, ReadOnlyFileSystem) {
    std::filesystem::create_directory(left("ro"));
    if (!mount_small(left("ro")))
        GTEST_SKIP() << "cannot mount a file system here";
    write_file(left("ro/plain"), "p");
    write_file(left("ro/locked"), "l");
    chmod(left("ro/locked").c_str(), 0444);
    ASSERT_TRUE(remount_read_only(left("ro")));
    open_panels();
    set_side(0, root + "/left/ro");
    switch_to_panel(&pair, 0);
    read_directory(&panels[0]);

    cursor_on("plain");
    key(KEY_ENTER);
    key(' ');
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(shown("Error 19:Cannot delete file plain"));

    cursor_on("locked");
    key(KEY_ENTER);
    key('y');
    key(' ');
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(shown("Error 19:Cannot delete file locked"));
    EXPECT_TRUE(exists(left("ro/locked")));
}

// The root of a drive lists no parent entry: an empty root gives an empty panel.
TEST_F(Delete, EmptyPanelDoesNothing) {
    setenv("QZ_DRIVES", ("E=" + root + "/left").c_str(), 1);
    open_panels();
    ASSERT_EQ(panels[0].count, 0);
    queue_sentinel();
    delete_entries(&panels[0]);
    expect_sentinel();
}

// In a directory the user cannot write, a file that is not read-only is not asked about
// as one: the refusal is reported with its reason. Run as root, the test acts as nobody.
TEST_F(Delete, UnwritableDirectoryIsReportedNotAskedAbout) {
    write_file(left("plain"), "x");
    chmod(root.c_str(), 0755);
    chmod((root + "/left").c_str(), 0555);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(left("plain").c_str(), 65534, 65534), 0);
        ASSERT_EQ(seteuid(65534), 0);
    }
    open_panels();
    cursor_on("plain");
    key(KEY_ENTER);
    key(' ');
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_FALSE(shown("Read Only"));
    EXPECT_TRUE(shown("Error 5:Cannot delete file plain: permission denied"));
    EXPECT_TRUE(exists(left("plain")));
}

// The panel's directory removed from outside while the working directory holds a file of
// the same name: F8 says "Cannot access directory" before it asks and deletes nothing; the
// panel goes up to the directory that held it.
TEST_F(Delete, RemovedPanelDirectoryTouchesNothing) {
    std::filesystem::create_directory(root + "/gone");
    write_file(root + "/gone/a", "doomed");
    write_file(root + "/right/a", "right");
    open_panels();
    set_side(0, root + "/gone");
    read_directory(&panels[0]);
    ASSERT_EQ(chdir((root + "/right").c_str()), 0);
    std::filesystem::remove_all(root + "/gone");
    cursor_on("a");
    key(KEY_ENTER); // answers the message; it must not confirm a deletion
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(shown("Cannot access directory"));
    EXPECT_FALSE(shown("Do you wish to delete"));
    EXPECT_EQ(read_file(root + "/right/a"), "right");
    EXPECT_EQ(panels[0].host_path, root);
}

} // namespace

namespace {

// F8 at the default look: directories with what they hold.
class DeleteTree : public Delete {
  protected:
    void SetUp() override {
        Delete::SetUp();
        style = PATH_STYLE_POSIX;
    }
    void TearDown() override {
        delete_set_hooks(ProgressHooks());
        Delete::TearDown();
    }
    // A directory under left/ holding `files` files and a subdirectory with one more.
    void make_tree(const std::string& name, int files) {
        std::filesystem::create_directory(left(name));
        std::filesystem::create_directory(left(name + "/sub"));
        write_file(left(name + "/sub/inner"), "i");
        for (int i = 0; i < files; i++)
            write_file(left(name + "/f" + std::to_string(i)), "x");
    }
};

// The tree under the cursor is counted and asked about with its count: no keeps it, yes
// removes it with its progress box; an empty directory goes without the second question.
TEST_F(DeleteTree, TreeUnderTheCursorIsAskedAboutWithItsCount) {
    make_tree("doc", 998); // 998 files, sub and inner: 1,000 entries
    std::filesystem::create_directory(left("empty"));
    open_panels();
    for (int answer : {int('n'), KEY_ESC, int('y')}) {
        cursor_on("doc");
        key(KEY_ENTER);
        key(answer);
        queue_sentinel();
        forget_output();
        delete_entries(&panels[0]);
        expect_sentinel();
        EXPECT_TRUE(shown("Delete doc and its 1,000 entries? (y/n)"));
        EXPECT_EQ(exists(left("doc")), answer != 'y') << answer;
        EXPECT_EQ(shown("Deleting the directory"), answer == 'y');
        EXPECT_EQ(shown("of 1,001 entries"), answer == 'y');
    }
    EXPECT_EQ(index_of(panels[0], "doc"), -1) << "the panel is read again";
    cursor_on("empty");
    key(KEY_ENTER);
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_FALSE(shown("entries?"));
    EXPECT_FALSE(exists(left("empty")));
}

// Marked directories among marked files: the boxes name both; each tree is asked about with
// Yes, No, All and Cancel: No keeps it, All takes it and the rest without asking, and a
// marked link to a directory goes as the link.
TEST_F(DeleteTree, MarkedTreesWithNoAndAll) {
    make_tree("a", 1);
    make_tree("b", 2);
    make_tree("c", 3);
    make_tree("d", 4);
    std::filesystem::create_directory(root + "/target");
    write_file(root + "/target/kept", "k");
    std::filesystem::create_directory_symlink(root + "/target", left("link"));
    write_file(left("file"), "f");
    open_panels();
    for (const char* name : {"a", "b", "c", "link", "file"})
        mark(name);
    EXPECT_EQ(panels[0].marked_directories, 4);
    key('y');
    key('y');
    key('n'); // a
    key('a'); // b, and c after it
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    EXPECT_TRUE(shown("You have selected 1 file and 4 directories"));
    EXPECT_TRUE(shown("You are deleting 1 file and 4 directories from"));
    EXPECT_TRUE(shown("Delete a and its 3 entries? (Yes/No/All/Cancel)"));
    EXPECT_TRUE(shown("Delete b and its 4 entries? (Yes/No/All/Cancel)"));
    EXPECT_FALSE(shown("Delete c and"));
    EXPECT_TRUE(exists(left("a/sub/inner")));
    EXPECT_FALSE(exists(left("b")));
    EXPECT_FALSE(exists(left("c")));
    EXPECT_TRUE(exists(left("d"))) << "not marked";
    EXPECT_FALSE(exists(left("link")));
    EXPECT_EQ(read_file(root + "/target/kept"), "k");
    EXPECT_FALSE(exists(left("file")));
    // a, answered No, keeps its mark through the re-read.
    EXPECT_EQ(panels[0].marked_count, 1);
    EXPECT_TRUE(panels[0].entries[index_of(panels[0], "a")].marked);
}

// Cancel, or Esc, at a tree's question ends the batch: it and every entry after it stay.
TEST_F(DeleteTree, CancelEndsTheBatch) {
    for (int answer : {int('c'), KEY_ESC}) {
        make_tree("a", 1);
        make_tree("b", 1);
        write_file(left("file"), "f");
        open_panels();
        for (const char* name : {"a", "b", "file"})
            mark(name);
        key('y');
        key('y');
        key(answer);
        queue_sentinel();
        delete_entries(&panels[0]);
        expect_sentinel();
        EXPECT_TRUE(exists(left("a/sub/inner"))) << answer;
        EXPECT_TRUE(exists(left("b/sub/inner")));
        EXPECT_TRUE(exists(left("file")));
        EXPECT_EQ(panels[0].marked_count, 3);
        window_close_all();
    }
}

// Esc while a tree goes, answered yes: what was removed is gone, the rest stays, and the
// marked entries after it are not touched.
TEST_F(DeleteTree, AStopLeavesWhatWasNotReached) {
    make_tree("big", 3000);
    write_file(left("zfile"), "z");
    open_panels();
    mark("big");
    mark("zfile");
    ProgressHooks hooks;
    hooks.stop_request = [](const ProgressState& state) {
        return state.point == PROGRESS_STEP && state.steps >= 1;
    };
    delete_set_hooks(hooks);
    key('y');
    key('y');
    key('y');
    queue_sentinel();
    delete_entries(&panels[0]);
    expect_sentinel();
    ASSERT_TRUE(exists(left("big")));
    size_t left_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(left("big"))) {
        (void)entry;
        left_files++;
    }
    EXPECT_GT(left_files, 0u);
    EXPECT_LT(left_files, 3001u);
    EXPECT_TRUE(exists(left("zfile")));
}

// A file that comes into the tree while it goes stays, and a message names its directory.
TEST_F(DeleteTree, WhatComesMeanwhileStaysWithANote) {
    make_tree("doc", 2);
    open_panels();
    const std::string sub = left("doc/sub");
    copy_set_remove_hook([sub](int, const std::string& name) {
        if (name == "inner")
            std::ofstream(sub + "/new") << "n";
    });
    cursor_on("doc");
    key(KEY_ENTER);
    key('y');
    key(' '); // the note
    queue_sentinel();
    forget_output();
    delete_entries(&panels[0]);
    expect_sentinel();
    copy_set_remove_hook(nullptr);
    EXPECT_TRUE(shown("Kept 2 directories (first: doc/sub): new entries came into them"));
    EXPECT_EQ(read_file(left("doc/sub/new")), "n");
    EXPECT_FALSE(exists(left("doc/f0")));
}

} // namespace
