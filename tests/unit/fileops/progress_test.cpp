// F5, F6 and F8 stopped part-way, with a stop request in place of Esc and yes: at the first,
// a middle and the last step of a file, between files, inside a tree and during the count,
// for copies to new names, copies that replace, and moves to another file system. What is
// left must be whole: finished files stay, the file under way goes, no temporary is left,
// and a move's source stays whole.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_tree.h"
#include "fileops/copy_move.h"
#include "fileops/delete.h"

namespace {

constexpr uint64_t STEP = 64u << 10; // data per step, the least the engine takes
constexpr size_t BIG = 1u << 20;     // 16 steps
constexpr size_t SMALL = 256u << 10; // 4 steps

// Content that differs from file to file, so that a file put together from two is seen.
std::string content_of(const std::string& name, size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; i++)
        text[i] = static_cast<char>('a' + (i / 4096 + name.size() * 7 + name.back()) % 26);
    return text;
}

// A file's content in short: its size and a hash, enough to tell two contents apart in a
// failure message.
std::string digest(const std::string& text) {
    return std::to_string(text.size()) + " bytes #" +
           std::to_string(std::hash<std::string>{}(text));
}

std::string digest_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return digest(text.str());
}

// Every entry below dir, as relative paths, with the digest of each regular file ("<dir>"
// for directories).
std::map<std::string, std::string> listing(const std::string& dir) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string relative = std::filesystem::relative(it->path(), dir).string();
        if (it->is_directory())
            entries[relative] = "<dir>";
        else
            entries[relative] = digest_of_file(it->path().string());
    }
    return entries;
}

// Only the regular files of a listing.
std::map<std::string, std::string> files_of(const std::map<std::string, std::string>& entries) {
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : entries) {
        if (content != "<dir>")
            files[name] = content;
    }
    return files;
}

enum Source {
    ONE_FILE,     // "big" under the cursor, to a new name
    REPLACE_FILE, // "big" under the cursor over an existing "big", answered Yes
    MARKED,       // "a", "b", "c" marked
    TREE,         // the directory "tree" under the cursor: files at two levels
    REPLACE_TREE, // the same over an existing "tree" with older files, answered Yes
};

enum Kept {
    NOTHING,    // the destination is as it was before
    FINISHED,   // what was whole at the stop, and nothing more
    FIRST_FILE, // "a", whole, and nothing more
};

struct StopCase {
    const char* what;
    Source source;
    int move_flag;
    bool other_file_system;
    std::function<bool(const ProgressState&)> stop;
    Kept kept;
};

bool at_step(const ProgressState& s, uint64_t steps) {
    return s.point == PROGRESS_STEP && s.steps == steps;
}

// All data of the file written, its name not yet given.
bool at_last_step(const ProgressState& s) {
    return s.point == PROGRESS_STEP && s.copy.file_bytes_size > 0 &&
           s.copy.file_bytes_done == s.copy.file_bytes_size;
}

class Stops : public FileTree {
  protected:
    std::string left(const std::string& name) const { return root + "/left/" + name; }

    void make_sources(Source source) {
        std::filesystem::remove_all(root + "/left");
        std::filesystem::create_directory(root + "/left");
        switch (source) {
        case ONE_FILE:
        case REPLACE_FILE:
            write_file(left("big"), content_of("big", BIG));
            break;
        case MARKED:
            for (const char* name : {"a", "b", "c"})
                write_file(left(name), content_of(name, SMALL));
            break;
        case TREE:
        case REPLACE_TREE:
            std::filesystem::create_directories(left("tree/sub"));
            for (const char* name : {"tree/one", "tree/two", "tree/sub/three", "tree/sub/four"})
                write_file(left(name), content_of(name, SMALL));
            break;
        }
    }

    // Empties the destination, keeping a mount on it.
    static void empty(const std::string& dir) {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            std::filesystem::remove_all(entry.path());
    }
};

TEST_F(Stops, WhatAStopLeaves) {
    std::filesystem::create_directory(root + "/other");
    bool other = mount_own(root + "/other", "tmpfs", "size=16m");
    if (!other)
        std::cout << "cannot mount a tmpfs here: the moves to another file system are left out\n";

    open_panels();
    const StopCase cases[] = {
        {"new file, first step", ONE_FILE, 0, false, [](auto& s) { return at_step(s, 1); },
         NOTHING},
        {"new file, middle step", ONE_FILE, 0, false, [](auto& s) { return at_step(s, 8); },
         NOTHING},
        {"new file, last step", ONE_FILE, 0, false, at_last_step, NOTHING},
        {"replacing, first step", REPLACE_FILE, 0, false, [](auto& s) { return at_step(s, 1); },
         NOTHING},
        {"replacing, middle step", REPLACE_FILE, 0, false, [](auto& s) { return at_step(s, 8); },
         NOTHING},
        {"replacing, last step", REPLACE_FILE, 0, false, at_last_step, NOTHING},
        {"between files", MARKED, 0, false,
         [](auto& s) { return s.point == PROGRESS_BETWEEN && s.entries_done == 1; }, FIRST_FILE},
        {"second file, middle step", MARKED, 0, false,
         [](auto& s) { return s.entries_done == 1 && at_step(s, 2); }, FIRST_FILE},
        {"inside a tree", TREE, 0, false,
         [](auto& s) { return s.point == PROGRESS_STEP && s.copy.files_copied >= 2; }, FINISHED},
        {"inside a tree that replaces", REPLACE_TREE, 0, false,
         [](auto& s) { return s.point == PROGRESS_STEP && s.copy.files_copied >= 2; }, FINISHED},
        {"during the count", TREE, 0, false, [](auto& s) { return s.point == PROGRESS_COUNTING; },
         NOTHING},
        {"move, middle step", ONE_FILE, 1, true, [](auto& s) { return at_step(s, 8); }, NOTHING},
        {"move replacing, last step", REPLACE_FILE, 1, true, at_last_step, NOTHING},
        {"move, between files", MARKED, 1, true,
         [](auto& s) { return s.point == PROGRESS_BETWEEN && s.entries_done == 1; }, FIRST_FILE},
        {"move, inside a tree", TREE, 1, true,
         [](auto& s) { return s.point == PROGRESS_STEP && s.copy.files_copied >= 2; }, NOTHING},
        {"move, during the count", TREE, 1, true,
         [](auto& s) { return s.point == PROGRESS_COUNTING; }, NOTHING},
    };
    for (const StopCase& c : cases) {
        if (c.other_file_system && !other)
            continue;
        SCOPED_TRACE(c.what);
        std::string destination = root + (c.other_file_system ? "/other" : "/right");
        empty(destination);
        make_sources(c.source);
        if (c.source == REPLACE_FILE)
            write_file(destination + "/big", "old");
        if (c.source == REPLACE_TREE) {
            std::filesystem::create_directories(destination + "/tree/sub");
            for (const char* name : {"tree/one", "tree/sub/three", "tree/sub/four"})
                write_file(destination + "/" + name, "old");
        }
        std::map<std::string, std::string> sources = listing(root + "/left");
        std::map<std::string, std::string> before = listing(destination);

        // What is whole at the destination when the stop is asked for.
        std::map<std::string, std::string> finished;
        bool asked = false;
        ProgressHooks hooks;
        hooks.step_bytes = STEP;
        hooks.stop_request = [&](const ProgressState& state) {
            if (asked || !c.stop(state))
                return false;
            asked = true;
            finished = files_of(listing(destination));
            return true;
        };
        copy_move_set_hooks(hooks);

        set_side(1, destination);
        reread();
        if (c.source == MARKED) {
            for (const char* name : {"a", "b", "c"})
                mark(name);
        } else {
            cursor_on(c.source == TREE || c.source == REPLACE_TREE ? "tree" : "big");
        }
        key(KEY_ENTER);
        // All for the tree: its entries are replaced without a question each.
        if (c.source == REPLACE_FILE || c.source == REPLACE_TREE)
            key(c.source == REPLACE_TREE ? 'a' : 'y');
        queue_sentinel();
        copy_or_move(&pair, c.move_flag);
        expect_sentinel();
        copy_move_set_hooks(ProgressHooks());
        ASSERT_TRUE(asked) << "the stop point never came";

        std::map<std::string, std::string> after = listing(destination);
        switch (c.kept) {
        case NOTHING:
            EXPECT_EQ(after, before);
            break;
        case FIRST_FILE:
            EXPECT_EQ(after, (std::map<std::string, std::string>{{"a", sources["a"]}}));
            break;
        case FINISHED:
            EXPECT_FALSE(finished.empty());
            EXPECT_EQ(files_of(after), finished);
            // Each file is the whole copy or, not reached yet, the one it was to replace.
            for (const auto& [name, text] : files_of(after))
                EXPECT_TRUE(text == sources[name] || (before.count(name) && text == before[name]))
                    << name;
            break;
        }
        // A move's sources stay whole but for the files it finished.
        std::map<std::string, std::string> left_now = listing(root + "/left");
        if (c.move_flag && c.kept == FIRST_FILE)
            sources.erase("a");
        EXPECT_EQ(left_now, sources);
        EXPECT_EQ(index_of(panels[1], c.source == MARKED ? "a" : "big") >= 0,
                  after.count(c.source == MARKED ? "a" : "big") > 0)
            << "both panels are read again";
    }
}

// Esc at the overwrite question leaves the whole batch: no later file is copied or asked
// about, and the existing file stays.
TEST_F(Stops, EscAtTheOverwriteQuestionStopsTheBatch) {
    for (const char* name : {"a", "b", "c"})
        write_file(left(name), name);
    write_file(root + "/right/a", "old a");
    write_file(root + "/right/c", "old c");
    open_panels();
    for (const char* name : {"a", "b", "c"})
        mark(name);
    key(KEY_ENTER);
    key(KEY_ESC); // at the question for a
    queue_sentinel();
    copy_or_move(&pair, 0);
    expect_sentinel();
    EXPECT_EQ(listing(root + "/right"),
              (std::map<std::string, std::string>{{"a", digest("old a")}, {"c", digest("old c")}}));
    // Both panels are read again; none of the three was copied, so all stay marked.
    EXPECT_EQ(panels[0].marked_count, 3);
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(panels[0].entries[index_of(panels[0], name)].marked) << name;
}

// F5 on the parent entry is refused without counting the tree above the panel first.
TEST_F(Stops, ParentEntryIsNotCounted) {
    write_file(left("a"), "a");
    bool counted = false;
    ProgressHooks hooks;
    hooks.stop_request = [&](const ProgressState& s) {
        counted = counted || s.point == PROGRESS_COUNTING;
        return false;
    };
    copy_move_set_hooks(hooks);
    open_panels();
    cursor_on("..");
    key(KEY_ENTER);
    key(' '); // the refusal's message
    queue_sentinel();
    copy_or_move(&pair, 0);
    expect_sentinel();
    copy_move_set_hooks(ProgressHooks());
    EXPECT_FALSE(counted);
}

// F8 on marked files stopped between them: those deleted before stay deleted, the rest stay.
TEST_F(Stops, DeletingStopsBetweenFiles) {
    for (const char* name : {"a", "b", "c"})
        write_file(left(name), name);
    ProgressHooks hooks;
    hooks.stop_request = [](const ProgressState& s) {
        return s.point == PROGRESS_BETWEEN && s.entries_done == 1;
    };
    delete_set_hooks(hooks);
    open_panels();
    for (const char* name : {"a", "b", "c"})
        mark(name);
    key(KEY_ENTER);
    key(KEY_ENTER);
    queue_sentinel();
    delete_entries(&panels[0]);
    expect_sentinel();
    delete_set_hooks(ProgressHooks());
    EXPECT_FALSE(exists(left("a")));
    EXPECT_TRUE(exists(left("b")));
    EXPECT_TRUE(exists(left("c")));
    // The panel is read again: the two not deleted keep their marks.
    EXPECT_EQ(panels[0].marked_count, 2);
    ASSERT_GE(index_of(panels[0], "b"), 0);
    EXPECT_TRUE(panels[0].entries[index_of(panels[0], "b")].marked);
    EXPECT_TRUE(panels[0].entries[index_of(panels[0], "c")].marked);
}

// A call of the work runs on the worker's thread, and the cause of its failure comes back
// with its result: the operation keeps it (until it sets it to 0 itself), a call that
// fails nowhere leaves it, and the main thread's own cause is never touched.
using ProgressCalls = FileTree;
TEST_F(ProgressCalls, ACallCarriesTheCauseOfItsFailureBack) {
    Progress progress;
    rc_from_errno(EPERM); // this thread's own
    std::thread::id main_thread = std::this_thread::get_id();
    std::thread::id call_thread = main_thread;
    std::string missing = root + "/left/missing";
    int rc = progress_call(&progress, PROGRESS_BETWEEN, [&] {
        call_thread = std::this_thread::get_id();
        return files_delete(missing);
    });
    EXPECT_NE(call_thread, main_thread);
    EXPECT_EQ(rc, RC_FILE_NOT_FOUND);
    EXPECT_EQ(progress.cause, ENOENT);
    EXPECT_EQ(files_last_cause(), EPERM);
    EXPECT_EQ(progress_call(&progress, PROGRESS_BETWEEN, [] { return RC_OK; }), RC_OK);
    EXPECT_EQ(progress.cause, ENOENT);
    // A read-only file refused: the cause that no errno names comes back too.
    write_file(root + "/left/kept", "");
    chmod((root + "/left/kept").c_str(), 0444);
    progress.cause = 0;
    rc = progress_call(&progress, PROGRESS_BETWEEN,
                       [kept = root + "/left/kept"] { return files_delete(kept); });
    EXPECT_EQ(rc, RC_ACCESS_DENIED);
    EXPECT_EQ(progress.cause, CAUSE_READ_ONLY);
    EXPECT_EQ(files_last_cause(), EPERM);
}

} // namespace
