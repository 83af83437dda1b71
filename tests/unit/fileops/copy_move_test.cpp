// F5 and F6 on real temporary trees: copies into the other panel, renames, the overwrite
// question's answers, moves that replace in one rename, moves to another drive, and
// failures in the middle of a batch.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/xattr.h>

#include "file_tree.h"
#include "fileops/copy_move.h"
#include "support/stall_fs.h"

namespace {

class CopyMove : public FileTree {
  protected:
    std::string left(const std::string& name) const { return root + "/left/" + name; }
    std::string right(const std::string& name) const { return root + "/right/" + name; }

    // Replaces the pre-filled destination with a typed one and accepts it.
    static void type_destination(const std::string& destination) {
        keys(destination);
        key(KEY_ENTER);
    }

    static ino_t inode(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(CopyMove, CopiesEntryUnderCursorIntoOtherPanel) {
    write_file(left("a.txt"), "alpha");
    open_panels();
    cursor_on("a.txt");
    key(KEY_ENTER); // the pre-filled destination is the other panel's path
    queue_sentinel();
    copy_or_move(&pair, 0);
    expect_sentinel();
    EXPECT_EQ(read_file(right("a.txt")), "alpha");
    EXPECT_EQ(read_file(left("a.txt")), "alpha");
    EXPECT_GE(index_of(panels[1], "a.txt"), 0) << "the other panel is read again";
}

TEST_F(CopyMove, EscCopiesNothing) {
    write_file(left("a.txt"), "alpha");
    open_panels();
    cursor_on("a.txt");
    key(KEY_ESC);
    queue_sentinel();
    copy_or_move(&pair, 0);
    expect_sentinel();
    EXPECT_FALSE(exists(right("a.txt")));
}

TEST_F(CopyMove, RenameByTypingNewName) {
    write_file(left("a.txt"), "alpha");
    open_panels();
    cursor_on("a.txt");
    type_destination("b.txt");
    queue_sentinel();
    copy_or_move(&pair, 1);
    expect_sentinel();
    EXPECT_FALSE(exists(left("a.txt")));
    EXPECT_EQ(read_file(left("b.txt")), "alpha");
    EXPECT_GE(index_of(panels[0], "b.txt"), 0);
}

// One existing destination, answered in turn; other keys ask again, and Esc leaves the
// operation with the destination as it was.
TEST_F(CopyMove, OverwriteQuestionAnswers) {
    struct Case {
        int move_flag;
        std::vector<int> answers;
        bool replaced;
    };
    const Case cases[] = {
        {0, {'n'}, false}, {0, {'N'}, false},          {0, {'y'}, true},      {0, {'Y'}, true},
        {0, {'a'}, true},  {0, {' ', 'x', 'y'}, true}, {0, {KEY_ESC}, false}, {1, {KEY_ESC}, false},
        {1, {'n'}, false}, {1, {'y'}, true},           {1, {'A'}, true},
    };
    write_file(left("a.txt"), "new");
    open_panels();
    for (const Case& c : cases) {
        write_file(left("a.txt"), "new");
        write_file(right("a.txt"), "old");
        read_directory(&panels[0]);
        cursor_on("a.txt");
        key(KEY_ENTER);
        for (int answer : c.answers)
            key(answer);
        queue_sentinel();
        copy_or_move(&pair, c.move_flag);
        expect_sentinel();
        std::string label = std::string(c.move_flag ? "move" : "copy") + " answer " +
                            std::to_string(c.answers.back());
        EXPECT_EQ(read_file(right("a.txt")), c.replaced ? "new" : "old") << label;
        bool source_left = !c.move_flag || !c.replaced;
        EXPECT_EQ(exists(left("a.txt")), source_left) << label;
    }
}

// Sets a file's modification time to a second of its own.
void set_mtime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// F5 and F6 of a directory onto one of the same name: after the directory's question each
// file already there is asked about with both sizes and dates, the same answers for copies
// and moves; at paths=drives Yes replaces all inside without a question, as it did.
TEST_F(CopyMove, ADirectoryOntoAnExistingOneAsksAboutEachFileThere) {
    struct Case {
        const char* what;
        std::vector<int> answers; // the directory's question first
        int questions;            // about the files inside
        bool newer_replaced;      // right/docs/newer, newer than the source's
        bool older_replaced;      // right/docs/older
        bool drives = false;
    };
    const Case cases[] = {
        {"yes to each", {'y', 'y', 'Y'}, 2, true, true},
        {"no to each", {'y', 'n', 'N'}, 2, false, false},
        {"all", {'y', 'a'}, 1, true, true},
        {"older only", {'y', 'o'}, 1, false, true},
        {"older only for the directory", {'O'}, 0, false, true},
        {"all for the directory", {'a'}, 0, true, true},
        {"other keys ask again", {'y', 'x', ' ', 'o'}, 1, false, true},
        {"Esc stops", {'y', KEY_ESC}, 1, false, false},
        {"no for the directory", {'n'}, 0, false, false},
        {"paths=drives: yes replaces all", {'y'}, 0, true, true, true},
        {"paths=drives: o is no answer", {'o', 'y'}, 0, true, true, true},
    };
    const time_t when = 1500000000;
    struct tm local {};
    localtime_r(&when, &local);
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d ", &local);
    open_panels();
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        for (const Case& c : cases) {
            std::string label = std::string(move_flag ? "move, " : "copy, ") + c.what;
            if (move_flag && c.drives)
                continue; // a rename onto a full directory fails there, as below
            std::filesystem::remove_all(left("docs"));
            std::filesystem::remove_all(right("docs"));
            std::filesystem::create_directories(left("docs"));
            std::filesystem::create_directories(right("docs"));
            for (const char* name : {"newer", "older", "fresh"}) {
                write_file(left("docs/") + name, std::string("new ") + name);
                set_mtime(left("docs/") + name, when);
            }
            write_file(right("docs/newer"), "old newer, longer");
            write_file(right("docs/older"), "old older");
            write_file(right("docs/kept"), "kept");
            set_mtime(right("docs/newer"), when + 60);
            set_mtime(right("docs/older"), when - 60);
            panels[0].path_style = c.drives ? PATH_STYLE_DRIVES : PATH_STYLE_POSIX;
            read_directory(&panels[0]);
            cursor_on("docs");
            key(KEY_ENTER);
            for (int answer : c.answers)
                key(answer);
            queue_sentinel();
            forget_output();
            copy_or_move(&pair, move_flag);
            expect_sentinel();
            const std::string& out = screen_pending_output();
            int asked = 0;
            for (size_t at = out.find("/newer already exists"); at != std::string::npos;
                 at = out.find("/newer already exists", at + 1))
                asked++;
            for (size_t at = out.find("/older already exists"); at != std::string::npos;
                 at = out.find("/older already exists", at + 1))
                asked++;
            int repeats = c.answers.size() > 2 && c.answers[1] == 'x' ? 2 : 0;
            EXPECT_EQ(asked, c.questions + repeats) << label;
            if (c.questions > 0) {
                EXPECT_TRUE(shown("already exists, Overwrite? (Yes/No/All/Older only)")) << label;
                // Both files with their sizes and dates, as for a single file.
                EXPECT_TRUE(shown(std::string("New:      9 bytes, ") + day)) << label;
                EXPECT_TRUE(shown(std::string("Existing: 17 bytes, ") + day) ||
                            shown(std::string("Existing: 9 bytes, ") + day))
                    << label;
            }
            if (c.drives) {
                EXPECT_TRUE(shown("already exists, Overwrite? (Yes/No/All)   ")) << label;
                EXPECT_FALSE(shown("Older only")) << label;
            }
            EXPECT_EQ(read_file(right("docs/newer")),
                      c.newer_replaced ? "new newer" : "old newer, longer")
                << label;
            EXPECT_EQ(read_file(right("docs/older")), c.older_replaced ? "new older" : "old older")
                << label;
            EXPECT_EQ(read_file(right("docs/kept")), "kept") << label;
            bool went = c.answers[0] != 'n' && c.answers.back() != KEY_ESC;
            if (went) {
                EXPECT_EQ(read_file(right("docs/fresh")), "new fresh") << label;
            }
            if (move_flag && went) {
                // What a move left by an answer stays in its source; the rest went.
                EXPECT_FALSE(exists(left("docs/fresh"))) << label;
                EXPECT_EQ(exists(left("docs/newer")), !c.newer_replaced) << label;
                EXPECT_EQ(exists(left("docs/older")), !c.older_replaced) << label;
                EXPECT_EQ(exists(left("docs")), !c.newer_replaced || !c.older_replaced) << label;
            }
            if (!move_flag || !went) {
                EXPECT_EQ(read_file(left("docs/newer")), "new newer") << label;
            }
        }
    }
    // At paths=drives a move onto a directory that holds anything fails, as it did.
    panels[0].path_style = PATH_STYLE_DRIVES;
    read_directory(&panels[0]);
    cursor_on("docs");
    key(KEY_ENTER);
    key('y');
    key(' ');
    queue_sentinel();
    forget_output();
    copy_or_move(&pair, 1);
    expect_sentinel();
    EXPECT_TRUE(shown("Error 5 moving file docs"));
    EXPECT_TRUE(exists(left("docs/newer")));
    panels[0].path_style = PATH_STYLE_POSIX;
}

// Older only for single files: each later file replaces only an older one, without a
// question; a newer one stays, and its source stays marked.
TEST_F(CopyMove, OlderOnlyReplacesOnlyOlderFiles) {
    const time_t when = 1500000000;
    style = PATH_STYLE_POSIX; // the answer of the default look
    open_panels();
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        for (const char* name : {"a", "b", "c"}) {
            write_file(left(name), std::string("new ") + name);
            set_mtime(left(name), when);
            write_file(right(name), std::string("old ") + name);
        }
        set_mtime(right("a"), when - 60); // asked: replaced as older
        set_mtime(right("b"), when + 60); // newer: stays
        set_mtime(right("c"), when);      // as old: stays
        read_directory(&panels[0]);
        for (const char* name : {"a", "b", "c"})
            mark(name);
        key(KEY_ENTER);
        key('o');
        queue_sentinel();
        copy_or_move(&pair, move_flag);
        expect_sentinel();
        EXPECT_EQ(read_file(right("a")), "new a") << move_flag;
        EXPECT_EQ(read_file(right("b")), "old b") << move_flag;
        EXPECT_EQ(read_file(right("c")), "old c") << move_flag;
        EXPECT_EQ(exists(left("a")), !move_flag) << move_flag;
        EXPECT_TRUE(exists(left("b")));
    }
}

// A move that replaces is one rename: the destination is the source's own file, and no
// moment exists where neither is there.
TEST_F(CopyMove, MoveReplacingIsOneRename) {
    write_file(left("a.txt"), "new");
    write_file(right("a.txt"), "old");
    ino_t source_inode = inode(left("a.txt"));
    open_panels();
    cursor_on("a.txt");
    key(KEY_ENTER);
    key('y');
    queue_sentinel();
    copy_or_move(&pair, 1);
    expect_sentinel();
    EXPECT_EQ(inode(right("a.txt")), source_inode);
    EXPECT_FALSE(exists(left("a.txt")));
}

// All answers the question once for the rest of the batch, for copies and moves.
TEST_F(CopyMove, AllReplacesEveryLaterFileWithoutAsking) {
    open_panels();
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        for (const char* name : {"a", "b", "c"}) {
            write_file(left(name), std::string("new ") + name);
            write_file(right(name), "old");
        }
        reread();
        for (const char* name : {"a", "b", "c"})
            mark(name);
        key(KEY_ENTER);
        key('a');
        queue_sentinel();
        copy_or_move(&pair, move_flag);
        expect_sentinel();
        for (const char* name : {"a", "b", "c"}) {
            EXPECT_EQ(read_file(right(name)), std::string("new ") + name) << move_flag;
            EXPECT_EQ(exists(left(name)), move_flag == 0) << name;
        }
        EXPECT_EQ(panels[0].marked_count, 0);
    }
}

TEST_F(CopyMove, MarkedFilesNeedDirectoryDestination) {
    write_file(left("a"), "1");
    write_file(left("b"), "2");
    write_file(right("file"), "x");
    open_panels();
    mark("a");
    mark("b");
    const std::string destinations[] = {panels[1].path + "\\file", panels[1].path + "\\none"};
    for (const std::string& destination : destinations) {
        type_destination(destination);
        key(' '); // the message "Destination must be a directory"
        queue_sentinel();
        forget_output();
        copy_or_move(&pair, 0);
        expect_sentinel();
        EXPECT_TRUE(shown("Destination must be a directory"));
        EXPECT_EQ(panels[0].marked_count, 2) << "marks stay, nothing is read again";
        EXPECT_EQ(read_file(right("file")), "x");
        EXPECT_FALSE(exists(right("none")));
    }
}

// A file that vanished after the listing is reported once; the batch goes on.
TEST_F(CopyMove, BatchGoesOnAfterFailure) {
    open_panels();
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        for (const char* name : {"a", "b", "c"})
            write_file(left(name), name);
        std::filesystem::remove(right("a"));
        std::filesystem::remove(right("c"));
        reread();
        for (const char* name : {"a", "b", "c"})
            mark(name);
        std::filesystem::remove(left("b"));
        key(KEY_ENTER);
        key(' '); // the numbered error for b
        queue_sentinel();
        forget_output();
        copy_or_move(&pair, move_flag);
        expect_sentinel();
        EXPECT_TRUE(shown(move_flag ? "Error 2 moving file b" : "Error 2 copying file b"));
        EXPECT_TRUE(shown("(3 of 3)"));
        EXPECT_EQ(read_file(right("a")), "a");
        EXPECT_EQ(read_file(right("c")), "c");
        EXPECT_FALSE(exists(right("b")));
    }
}

// Destinations that cannot be reached give one numbered message and create nothing.
TEST_F(CopyMove, UnreachableDestinations) {
    write_file(left("a.txt"), "alpha");
    open_panels();
    const std::string destinations[] = {
        panels[1].path + "\\missing\\",      // a directory that is not there
        panels[1].path + "\\missing\\a.txt", // a file in a directory that is not there
        "Q:\\a.txt",                         // a drive that maps nowhere
    };
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        for (const std::string& destination : destinations) {
            read_directory(&panels[0]);
            cursor_on("a.txt");
            type_destination(destination);
            key(' ');
            queue_sentinel();
            copy_or_move(&pair, move_flag);
            expect_sentinel();
            EXPECT_EQ(read_file(left("a.txt")), "alpha") << destination;
            EXPECT_FALSE(exists(right("missing"))) << destination;
        }
    }
}

// A directory the user may not write to: access denied with no destination there is
// reported, not taken for an existing file; with one there, Yes that still fails is
// reported once instead of asking for ever. Run as root, the test acts as nobody.
TEST_F(CopyMove, PermissionDenied) {
    write_file(left("a"), "new");
    write_file(left("b"), "new");
    write_file(right("b"), "old");
    chmod(root.c_str(), 0755);
    chmod((root + "/left").c_str(), 0755);
    chmod((root + "/right").c_str(), 0555);
    if (geteuid() == 0) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    open_panels();
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        read_directory(&panels[0]);
        cursor_on("a");
        key(KEY_ENTER);
        key(' ');
        queue_sentinel();
        forget_output();
        copy_or_move(&pair, move_flag);
        expect_sentinel();
        EXPECT_TRUE(shown(move_flag ? "Error 5 moving file a" : "Error 5 copying file a"));
        EXPECT_FALSE(shown("already exists"));

        cursor_on("b");
        key(KEY_ENTER);
        key('y');
        key(' ');
        queue_sentinel();
        forget_output();
        copy_or_move(&pair, move_flag);
        expect_sentinel();
        EXPECT_TRUE(shown("already exists, Overwrite? (Yes/No/All)"));
        EXPECT_TRUE(shown(move_flag ? "Error 5 moving file b" : "Error 5 copying file b"));
    }
    EXPECT_EQ(read_file(right("b")), "old");
    EXPECT_FALSE(exists(right("a")));
}

// A destination path past what the system takes gives the numbered message.
TEST_F(CopyMove, NameTooLong) {
    write_file(left("a"), "x");
    open_panels();
    CopyOperation operation;
    CopyTarget target;
    target.shown = "C:\\long";
    target.host = root + "/right/" + std::string(300, 'n');
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        key(' ');
        queue_sentinel();
        forget_output();
        int rc = move_flag ? move_file(&operation, panels[0].directory_fd, "a", target, 1, 1)
                           : copy_file(&operation, panels[0].directory_fd, "a", target, 1, 1);
        expect_sentinel();
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(shown(move_flag ? "Error 206 moving file a" : "Error 206 copying file a"));
    }
}

// To another drive on the same file system a move is one rename; a directory goes whole.
TEST_F(CopyMove, MoveToAnotherDriveMovesWholeTrees) {
    setenv("QZ_DRIVES", ("D=" + root + "/right").c_str(), 1);
    write_file(left("a.txt"), "alpha");
    std::filesystem::create_directories(left("tree/inner"));
    write_file(left("tree/inner/b.txt"), "beta");
    ino_t source_inode = inode(left("a.txt"));
    open_panels();
    cursor_on("a.txt");
    type_destination("D:");
    queue_sentinel();
    copy_or_move(&pair, 1);
    expect_sentinel();
    EXPECT_EQ(read_file(right("a.txt")), "alpha");
    EXPECT_EQ(inode(right("a.txt")), source_inode);
    EXPECT_FALSE(exists(left("a.txt")));

    cursor_on("tree");
    type_destination("D:");
    queue_sentinel();
    copy_or_move(&pair, 1);
    expect_sentinel();
    EXPECT_EQ(read_file(right("tree/inner/b.txt")), "beta");
    EXPECT_FALSE(exists(left("tree")));
}

// The offered path of the other panel names its directory even where a name in it holds
// a backslash, which the path shown cannot tell from a separator.
TEST_F(CopyMove, IntoDirectoryWhoseNameHoldsBackslash) {
    std::filesystem::create_directory(right("x\\y"));
    write_file(left("a.txt"), "alpha");
    open_panels();
    set_side(1, right("x\\y"));
    read_directory(&panels[1]);
    cursor_on("a.txt");
    key(KEY_ENTER);
    queue_sentinel();
    copy_or_move(&pair, 0);
    expect_sentinel();
    EXPECT_EQ(read_file(right("x\\y/a.txt")), "alpha");
}

// The parent entry is never copied into the destination as "..", which would name the
// destination's own parent.
TEST_F(CopyMove, ParentEntryIsRefused) {
    std::filesystem::create_directory(root + "/right/sub");
    open_panels();
    cursor_on("..");
    type_destination(panels[1].path + "\\sub");
    key(' ');
    key('y'); // would answer an overwrite question if one came
    queue_sentinel();
    copy_or_move(&pair, 0);
    EXPECT_EQ(read_key(), 'y') << "refused with a message, not asked";
    expect_sentinel();
}

using SmallFileSystem = CopyMove;

// A move to another file system whose source cannot be removed afterwards has still put the
// file in place: it is reported as a failed deletion and counts as moved, never taken for
// an existing destination and copied again.
TEST_F(SmallFileSystem, MoveWhoseSourceStays) {
    if (!mount_small(root + "/right"))
        GTEST_SKIP() << "cannot mount a file system here";
    write_file(left("a"), "alpha");
    write_file(left("b"), "beta");
    chmod(root.c_str(), 0755);
    chmod((root + "/left").c_str(), 0555);
    chmod((root + "/right").c_str(), 0777);
    if (geteuid() == 0) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    open_panels();
    mark("a");
    mark("b");
    key(KEY_ENTER);
    key(' '); // the message for a
    key(' '); // the message for b
    queue_sentinel();
    forget_output();
    copy_or_move(&pair, 1);
    expect_sentinel();
    EXPECT_TRUE(shown("Error deleting a"));
    EXPECT_TRUE(shown("Error deleting b"));
    EXPECT_FALSE(shown("already exists"));
    EXPECT_EQ(read_file(right("a")), "alpha");
    EXPECT_EQ(read_file(left("a")), "alpha");
}

TEST_F(SmallFileSystem, FullDiskAndReadOnlyFileSystem) {
    if (!mount_small(root + "/right"))
        GTEST_SKIP() << "cannot mount a file system here";
    write_file(left("big"), std::string(256 * 1024, 'x'));
    write_file(left("small"), "s");
    write_file(left("other"), "o");
    open_panels();
    mark("big");
    mark("small");
    key(KEY_ENTER);
    key(' ');
    queue_sentinel();
    forget_output();
    copy_or_move(&pair, 0);
    expect_sentinel();
    EXPECT_TRUE(shown("No room for big"));
    EXPECT_FALSE(exists(right("big"))) << "a failed copy leaves nothing behind";
    EXPECT_EQ(read_file(right("small")), "s") << "the batch goes on";
    // What failed stays marked through the re-read; what was copied is not.
    EXPECT_TRUE(panels[0].entries[index_of(panels[0], "big")].marked);
    EXPECT_FALSE(panels[0].entries[index_of(panels[0], "small")].marked);
    EXPECT_EQ(panels[0].marked_count, 1);
    mark_entry(&panels[0], index_of(panels[0], "big"), -1);

    ASSERT_TRUE(remount_read_only(root + "/right"));
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        read_directory(&panels[0]);
        cursor_on("other");
        key(KEY_ENTER);
        key(' ');
        queue_sentinel();
        forget_output();
        copy_or_move(&pair, move_flag);
        expect_sentinel();
        EXPECT_TRUE(shown(move_flag ? "Error 19 moving file other" : "Error 19 copying file other"))
            << move_flag;
        EXPECT_TRUE(exists(left("other")));
    }
}

// What the destination cannot keep is told once at the end of the operation, with the
// count and the first file: a ramfs keeps no extended attributes. A move goes through all
// the same and removes its sources.
TEST_F(SmallFileSystem, WhatCouldNotBeKeptIsToldOnce) {
    if (!mount_own(root + "/right", "ramfs", ""))
        GTEST_SKIP() << "cannot mount a ramfs here";
    for (const char* name : {"a", "b", "c"}) {
        write_file(left(name), name);
        ASSERT_EQ(setxattr(left(name).c_str(), "user.origin", "x", 1, 0), 0);
    }
    write_file(left("plain"), "plain");
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        if (move_flag) {
            for (const char* name : {"a", "b", "c", "plain"})
                unlink(right(name).c_str());
            read_directory(&panels[1]);
        } else {
            open_panels();
        }
        mark("a");
        mark("b");
        mark("c");
        mark("plain");
        key(KEY_ENTER);
        key(' '); // the one message
        queue_sentinel();
        forget_output();
        copy_or_move(&pair, move_flag);
        expect_sentinel();
        EXPECT_TRUE(shown("Extended attributes not kept for 3 files (first: a):")) << move_flag;
        EXPECT_TRUE(shown("the destination does not support them"));
        EXPECT_EQ(read_file(right("c")), "c");
        EXPECT_EQ(exists(left("c")), !move_flag);
    }
}

// Modes and times that the destination refuses are told the same way, each kind once.
TEST_F(SmallFileSystem, RefusedModesAndTimesAreTold) {
    std::filesystem::create_directory(root + "/backing");
    stall_fs::Mount mount;
    mount.refuse = "chmod,utimens";
    std::string why = mount.start(root + "/backing", root + "/right");
    if (!why.empty())
        GTEST_SKIP() << why;
    write_file(left("a"), "alpha");
    chmod(left("a").c_str(), 0644);
    open_panels();
    cursor_on("a");
    key(KEY_ENTER);
    key(' '); // the message of the modes
    key(' '); // and of the times
    queue_sentinel();
    forget_output();
    copy_or_move(&pair, 0);
    expect_sentinel();
    EXPECT_TRUE(shown("Permissions not kept for 1 file (first: a):"));
    EXPECT_TRUE(shown("Times not kept for 1 file (first: a):"));
    EXPECT_TRUE(shown("the destination does not support them"));
    EXPECT_EQ(read_file(right("a")), "alpha");
}

// Marked names of one file are copied as one file with several names.
TEST_F(CopyMove, MarkedHardLinksStayOneFile) {
    write_file(left("a"), "one file");
    ASSERT_EQ(link(left("a").c_str(), left("b").c_str()), 0);
    open_panels();
    mark("a");
    mark("b");
    key(KEY_ENTER);
    queue_sentinel();
    copy_or_move(&pair, 0);
    expect_sentinel();
    EXPECT_EQ(read_file(right("b")), "one file");
    EXPECT_EQ(inode(right("a")), inode(right("b")));
    EXPECT_NE(inode(right("a")), inode(left("a")));
}

// F5 on a link copies the link itself, whether it leads to a file or to a directory.
TEST_F(CopyMove, LinkIsCopiedAsTheLink) {
    std::filesystem::create_directories(left("dir/inner"));
    write_file(left("file"), "data");
    ASSERT_EQ(symlink("dir", left("to-dir").c_str()), 0);
    ASSERT_EQ(symlink("file", left("to-file").c_str()), 0);
    open_panels();
    for (const char* name : {"to-dir", "to-file"}) {
        cursor_on(name);
        key(KEY_ENTER);
        queue_sentinel();
        copy_or_move(&pair, 0);
        expect_sentinel();
        struct stat st;
        ASSERT_EQ(lstat(right(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    EXPECT_FALSE(exists(right("inner")));
}

// Copied onto itself: the numbered message says why in words.
TEST_F(CopyMove, OntoItselfSaysWhy) {
    write_file(left("a"), "alpha");
    open_panels();
    cursor_on("a");
    type_destination("a");
    key(' ');
    queue_sentinel();
    forget_output();
    copy_or_move(&pair, 0);
    expect_sentinel();
    EXPECT_TRUE(shown("Error 32 copying file a: it is the file itself"));
    EXPECT_EQ(read_file(left("a")), "alpha");
}

// A copy into the other panel redraws that panel's status row with its new listing, though
// that panel is not the active one.
TEST_F(CopyMove, OtherPanelsStatusRowFollowsItsReread) {
    setenv("QZ_DRIVES", ("D=" + root + "/right").c_str(), 1);
    write_file(left("a"), "alpha");
    open_panels();
    ASSERT_EQ(panels[1].path, "D:\\");
    ASSERT_EQ(panels[1].count, 0);
    auto status = [] {
        std::vector<Cell> cells(18);
        screen_read_cells(cells.data(), 42, 21, 18);
        std::string out;
        for (const Cell& cell : cells)
            out += char(cell.ch);
        return out;
    };
    draw_status(&panels[1]); // as it stood while that panel was active
    ASSERT_EQ(status(), "Directory is empty");
    cursor_on("a");
    key(KEY_ENTER);
    queue_sentinel();
    copy_or_move(&pair, 0);
    expect_sentinel();
    ASSERT_EQ(panels[1].count, 1);
    EXPECT_EQ(status(), "a                 ");
}

// The active panel's directory removed from outside: F5 and F6 say "Cannot access
// directory" before they ask anything, and no file of the same name elsewhere is touched;
// the panel goes up to the directory that holds it.
TEST_F(CopyMove, RemovedPanelDirectoryTouchesNothing) {
    for (int move_flag = 0; move_flag <= 1; move_flag++) {
        std::filesystem::create_directory(root + "/gone");
        write_file(root + "/gone/a", "doomed");
        write_file(right("a"), "right");
        open_panels();
        set_side(0, root + "/gone");
        read_directory(&panels[0]);
        switch_to_panel(&pair, 1); // the working directory is the other panel's
        switch_to_panel(&pair, 0);
        ASSERT_EQ(chdir((root + "/right").c_str()), 0);
        std::filesystem::remove_all(root + "/gone");
        cursor_on("a");
        key(KEY_ENTER); // answers the message
        queue_sentinel();
        forget_output();
        copy_or_move(&pair, move_flag);
        expect_sentinel();
        EXPECT_TRUE(shown("Cannot access directory"));
        EXPECT_EQ(read_file(right("a")), "right");
        EXPECT_EQ(panels[0].host_path, root);
    }
}

} // namespace
