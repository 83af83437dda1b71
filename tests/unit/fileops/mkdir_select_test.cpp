// F7 and the selection by pattern on real temporary trees.
#include <string>

#include "file_tree.h"
#include "fileops/mkdir_select.h"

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

} // namespace
