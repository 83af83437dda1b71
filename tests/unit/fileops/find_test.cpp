// The search: names against ;-separated patterns with and without case, the content search
// over a table of files (matches across blocks, at the first and last byte, a very long
// line, binary and empty files, expressions), a file that goes or grows while it is read,
// and the walk: links to directories followed once, hidden names, other options.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileops/find.h"
#include "platform/worker.h"

namespace {

// The tests reach the search at three depths: find_names_match on bare strings, find_in_file on
// one file with a matcher from find_matcher_new, and whole walks through find_run on the calling
// thread or find_start on a worker. The FindTree fixture gives each test a fresh directory,
// reachable by path through root and by descriptor through dir. Tests fill it with write() and
// mostly walk it with search(), which returns sorted paths that can be compared with a fixed list.
// Hooks in the plan let a test change the tree or stop the job at a known block, so no outcome
// depends on timing there.
struct NamesCase {
    const char* patterns;
    const char* name;
    bool with_case;
    bool matches;
};

// Simple folding maps one character to one character, so ß never becomes ss: "Straße" has six
// characters and "STRASSE" seven, and they differ even without case.
const NamesCase NAMES_CASES[] = {
    {"*.txt", "README.TXT", false, true},
    {"*.txt", "README.TXT", true, false},
    {"*.txt;*.md", "notes.md", false, true},
    {"*.txt;*.md", "notes.MD", true, false},
    {"*.txt; *.md ", "notes.md", false, true}, // blanks around a pattern
    {"*.txt;*.md", "notes.rst", false, false},
    {"a?c;x*", "abc", false, true},
    {"a?c;x*", "xylophone", false, true},
    {"a?c;x*", "ac", false, false},
    {"", "anything", false, true},       // no pattern: every name
    {";;", "anything", false, true},     // only separators: every name
    {"Straße", "STRASSE", false, false}, // simple folding only
    {"straße", "STRAßE", false, true},
    {"straße", "STRAßE", true, false},
};

TEST(FindNames, PatternListsAndCase) {
    for (const NamesCase& c : NAMES_CASES)
        EXPECT_EQ(find_names_match(c.patterns, c.name, c.with_case), c.matches)
            << c.patterns << " / " << c.name << " case " << c.with_case;
}

class FindTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array; afterwards it
        // holds the real name that root copies.
        char pattern[] = "/tmp/qz-find-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
    }
    void TearDown() override {
        close(dir);
        // With an error code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    void write(const std::string& path, const std::string& bytes) {
        // Makes the missing parents, so a test can write "a/b/two.txt" straight away. The
        // temporary stream closes at the end of its statement, so the bytes are in the file before
        // write() returns; an existing file is replaced.
        std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
        std::ofstream(root + "/" + path, std::ios::binary) << bytes;
    }
    // Searches the tree with plan's options and returns the paths found, sorted.
    std::vector<std::string> search(FindPlan plan, FindJob* out = nullptr) {
        FindJob job;
        job.plan = std::move(plan);
        // The start path and descriptor are set here for every search, so whatever the caller put
        // in them is overwritten.
        job.plan.start_path = root;
        // A separate open has a read position of its own, so walking does not move that of dir or
        // of an earlier search. The plan owns the descriptor.
        job.plan.start_dir.reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        find_run(&job);
        // find_run works on this thread, so the job has to be marked done as soon as it returns,
        // with no waiting.
        EXPECT_TRUE(job.state.done.load());
        std::vector<std::string> paths;
        for (const FindResult& result : job.state.results)
            paths.push_back(result.path);
        // A directory's entries come in no fixed order; sorting makes the result comparable.
        std::sort(paths.begin(), paths.end());
        if (out != nullptr) {
            // Copied member by member because the counters are atomics, which cannot be copied as
            // part of a whole. The results here keep the order of the walk, unlike the returned
            // paths.
            out->state.results = job.state.results;
            out->state.problems = job.state.problems;
            out->state.directories.store(job.state.directories.load());
            out->state.files.store(job.state.files.load());
        }
        return paths;
    }
    std::string root;
    int dir = -1;
};

struct ContentCase {
    const char* what;
    std::string bytes;
    const char* text;
    bool regex;
    bool with_case;
    // Kept tiny in most rows so that a match, a line or even one letter is split between two
    // reads.
    size_t block_size;
    bool matched;
    bool binary;
    // The matching line without its newline; empty when nothing matches or the file is binary. The
    // long-line rows leave it empty too, but there it is not compared.
    std::string line;
};

TEST_F(FindTree, ContentSearchTable) {
    // The a's fill exactly 256 blocks of 4096 bytes, so the plain "needle" starts right at a
    // block's first byte, while the expression, which wants three a's before it, has to match
    // across that boundary.
    const std::string long_line = std::string(1 << 20, 'a') + "needle" + std::string(5000, 'b');
    // Some splits: with blocks of 8 the first row reads "abcdefgN" then "EEdle ta". With blocks of
    // 6 "needles" reads as "needle" then "s", and $ must not take the first block's end for the
    // line's end. With blocks of 5 the cut falls inside the third two-byte letter of "ПРИВЕТ". The
    // binary row gives its length, 14, because the text holds zero bytes that would end it early,
    // and its literal is split because E would otherwise be read as a further hex digit of \x7f.
    const ContentCase cases[] = {
        {"across a block boundary", "abcdefgNEEdle tail\nnext", "needle", false, false, 8, true,
         false, "abcdefgNEEdle tail"},
        {"across a block boundary, with case", "xxxxxxneedle\n", "needle", false, true, 8, true,
         false, "xxxxxxneedle"},
        {"the first byte", "needle at the start\nrest\n", "needle", false, true, 4, true, false,
         "needle at the start"},
        {"the last byte", "line one\nends in needle", "needle", false, false, 5, true, false,
         "ends in needle"},
        {"not there", "line one\nline two\n", "needle", false, false, 4, false, false, ""},
        {"case asked for", "a Needle here\n", "needle", false, true, 64, false, false, ""},
        {"a very long line", long_line, "needle", false, true, 4096, true, false, ""},
        {"a very long line, an expression", long_line, "a{3}ne+dleb", true, false, 4096, true,
         false, ""},
        {"a binary file",
         std::string("\x7f"
                     "ELF\0\0needle\1\2",
                     14),
         "needle", false, true, 8, true, true, ""},
        {"an empty file", "", "needle", false, false, 4, false, false, ""},
        {"an empty file, an expression that matches nothing", "", "^", true, false, 4, false, false,
         ""},
        {"an expression across blocks", "one\nneeeedle\ntwo\n", "ne+dle$", true, true, 4, true,
         false, "neeeedle"},
        {"an expression's $ not at a block's end", "needles\n", "needle$", true, true, 6, false,
         false, ""},
        {"an expression's ^ after a line carried", "xx\nneedle\n", "^needle", true, true, 4, true,
         false, "needle"},
        {"an expression without case", "A NEEDLE\n", "ne{2}dle", true, false, 3, true, false,
         "A NEEDLE"},
        {"plain text is not an expression", "a.b\naxb\n", "x.b", false, false, 64, false, false,
         ""},
        {"letters of other scripts folded", "ПРИВЕТ мир\n", "привет", false, false, 5, true, false,
         "ПРИВЕТ мир"},
    };
    for (const ContentCase& c : cases) {
        write("file", c.bytes);
        std::string error;
        auto matcher = find_matcher_new(c.text, c.regex, c.with_case, &error);
        // Fatal, unlike the checks below, because the matcher is dereferenced next.
        ASSERT_NE(matcher, nullptr) << c.what << ": " << error;
        FindContent content = find_in_file(dir, "file", *matcher, c.block_size, false);
        EXPECT_TRUE(content.result.ok()) << c.what;
        EXPECT_FALSE(content.changed) << c.what;
        EXPECT_EQ(content.matched, c.matched) << c.what;
        EXPECT_EQ(content.binary, c.binary) << c.what;
        // A long line is returned cut to FIND_LINE_KEPT bytes at most, and the part kept must be
        // the one around the match, not the start of the line.
        if (c.bytes == long_line) {
            EXPECT_LE(content.line.size(), FIND_LINE_KEPT) << c.what;
            EXPECT_NE(content.line.find("needle"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(content.line, c.line) << c.what;
        }
    }
}

TEST_F(FindTree, ExpressionThatIsNotValidIsRefused) {
    std::string error;
    // The group is never closed.
    EXPECT_EQ(find_matcher_new("a(b", true, false, &error), nullptr);
    EXPECT_FALSE(error.empty());
    FindPlan plan;
    // A range that runs backwards. find_start reports it by returning no job at all, so there is
    // nothing to wait for.
    plan.text = "[z-a]";
    plan.text_regex = true;
    EXPECT_EQ(find_start(std::move(plan), &error), nullptr);
}

TEST_F(FindTree, ExpressionThatGivesUpIsNotANoMatch) {
    // Backtracking without end on a line of a's: the library stops at its limit, and the file
    // is listed as not searched rather than as holding no match.
    write("file", std::string(40, 'a') + "\n");
    std::string error;
    // The file has no b or c, so every way of splitting the a's into ones and twos can be tried in
    // vain: 8 ways for five a's, over 165 million for forty.
    auto matcher = find_matcher_new("(a|aa)*[bc]", true, true, &error);
    ASSERT_NE(matcher, nullptr) << error;
    FindContent content = find_in_file(dir, "file", *matcher, 4096, false);
    EXPECT_TRUE(content.gave_up);
    EXPECT_FALSE(content.matched);
}

TEST_F(FindTree, FileThatGoesOrGrowsWhileReadIsSkipped) {
    // The needle starts at byte 101, in the seventh block of 16, so a change made after the first
    // block comes well before the match is read.
    const std::string bytes = std::string(100, 'x') + "\nneedle\n";
    auto matcher = find_matcher_new("needle", false, true, nullptr);
    ASSERT_NE(matcher, nullptr);
    struct Change {
        const char* what;
        std::function<void(const std::string&)> change;
    };
    // An open descriptor still reads the old bytes after an unlink or a rename over the name. The
    // needle could therefore still be found in the first and last case, and the search has to
    // notice the change itself.
    const Change changes[] = {
        {"removed", [&](const std::string&) { unlink((root + "/file").c_str()); }},
        {"grown",
         [&](const std::string&) { std::ofstream(root + "/file", std::ios::app) << "more\n"; }},
        {"replaced",
         [&](const std::string&) {
             std::ofstream(root + "/other") << "needle\n";
             rename((root + "/other").c_str(), (root + "/file").c_str());
         }},
    };
    for (const Change& c : changes) {
        // Puts the file back for each round, since the round before removed, lengthened or
        // replaced it.
        write("file", bytes);
        bool once = false;
        auto after_block = [&](const std::string& path) {
            EXPECT_EQ(path, "file");
            // The hook runs after every block, but the change is to happen once, after the first.
            if (!once)
                c.change(path);
            once = true;
        };
        // The last argument is the path passed on to the hook, which checks it.
        FindContent content = find_in_file(dir, "file", *matcher, 16, false, after_block, "file");
        EXPECT_TRUE(content.changed) << c.what;
        EXPECT_FALSE(content.matched) << c.what;
    }
    // Through the walk: skipped, with a note.
    write("file", bytes);
    FindPlan plan;
    plan.text = "needle";
    plan.block_size = 16;
    // Called again for later blocks, the unlink merely fails, as the name is already gone.
    plan.after_block = [&](const std::string&) { unlink((root + "/file").c_str()); };
    FindJob job;
    EXPECT_TRUE(search(std::move(plan), &job).empty());
    ASSERT_EQ(job.state.problems.size(), 1u);
    EXPECT_EQ(job.state.problems[0].path, "file");
    EXPECT_TRUE(job.state.problems[0].changed);
}

TEST_F(FindTree, LinksToDirectoriesFollowedOnlyWhenAskedAndOnce) {
    write("a/one.txt", "x");
    write("a/b/two.txt", "x");
    // Relative targets count from the link's own directory: "a/b/up" leads to "a", and "a/again"
    // back to "a" as well.
    std::filesystem::create_directory_symlink("..", root + "/a/b/up");    // a loop
    std::filesystem::create_directory_symlink("../a", root + "/a/again"); // a again
    std::filesystem::create_directory_symlink(root + "/a", root + "/link");
    FindPlan plan;
    plan.names = "*.txt";
    EXPECT_EQ(search(std::move(plan)), (std::vector<std::string>{"a/b/two.txt", "a/one.txt"}));

    // The plan was moved from, so it is set to a fresh one before it is used again.
    plan = FindPlan();
    plan.names = "*.txt";
    plan.follow_links = true;
    // Each directory entered once, whichever way it was reached first.
    std::vector<std::string> paths = search(std::move(plan));
    // The same file may be reported under "a" or under "link", depending on which the walk meets
    // first, so only the number and the endings are checked.
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                            [](const std::string& p) { return p.ends_with("one.txt"); }),
              1);

    // Unfollowed links are found by their names all the same.
    plan = FindPlan();
    plan.names = "up;link";
    EXPECT_EQ(search(std::move(plan)), (std::vector<std::string>{"a/b/up", "link"}));
}

TEST_F(FindTree, WalkOptions) {
    write("top.c", "int needle;\n");
    write(".hidden.c", "needle\n");
    write("sub/deep.c", "needle\n");
    write("sub/other.h", "needle\n");
    write(".dot/inside.c", "needle\n");
    struct OptionsCase {
        const char* what;
        bool subdirectories;
        bool hidden;
        const char* text;
        std::vector<std::string> paths;
    };
    // The paths are listed in byte order, as search() sorts them. Without hidden names
    // ".dot/inside.c" goes too: its own name is not hidden, but its directory is.
    const OptionsCase cases[] = {
        {"everything", true, true, "", {".dot/inside.c", ".hidden.c", "sub/deep.c", "top.c"}},
        {"no hidden names", true, false, "", {"sub/deep.c", "top.c"}},
        {"no subdirectories", false, true, "", {".hidden.c", "top.c"}},
        {"by text", true, true, "int needle", {"top.c"}},
    };
    for (const OptionsCase& c : cases) {
        FindPlan plan;
        plan.names = "*.c";
        plan.subdirectories = c.subdirectories;
        plan.hidden = c.hidden;
        plan.text = c.text;
        EXPECT_EQ(search(std::move(plan)), c.paths) << c.what;
    }
    // A start descriptor that has been read to its end (a panel's) is read from the start.
    FindJob read_before;
    read_before.plan.names = "*.c";
    read_before.plan.start_dir.reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    char names[4096];
    // Leaves the descriptor's position at the end of the directory; a walk that did not rewind it
    // would find nothing.
    while (getdents64(read_before.plan.start_dir.get(), names, sizeof names) > 0) {
    }
    find_run(&read_before);
    // All four .c files, which also shows that a plan looks into subdirectories and hidden names
    // unless told otherwise.
    EXPECT_EQ(read_before.state.results.size(), 4u);

    // Directories whose names match are found when no text is asked for.
    FindPlan plan;
    plan.names = "s*";
    FindJob job;
    EXPECT_EQ(search(std::move(plan), &job), (std::vector<std::string>{"sub"}));
    EXPECT_TRUE(job.state.results[0].directory);
    // The start directory, "sub" and ".dot". The files are counted whether or not their names
    // match: all five here, though none begins with s.
    EXPECT_EQ(job.state.directories.load(), 3u);
    EXPECT_EQ(job.state.files.load(), 5u);
}

TEST_F(FindTree, UnreadableDirectoryCountedAndListed) {
    write("closed/file.c", "x");
    write("open.c", "x");
    // mkdtemp makes the directory for its owner alone; nobody has to be able to read it, or the
    // walk would fail at its start.
    chmod(root.c_str(), 0755);
    chmod((root + "/closed").c_str(), 0);
    // Root reads every directory: the search runs as nobody (this thread alone runs it).
    const bool as_nobody = geteuid() == 0 && seteuid(65534) == 0;
    if (geteuid() == 0)
        GTEST_SKIP() << "cannot give up root to find a directory it cannot read";
    FindPlan plan;
    plan.names = "*.c";
    FindJob job;
    std::vector<std::string> paths = search(std::move(plan), &job);
    // Root has to be back before the chmod, as the directory belongs to it; the chmod in turn lets
    // TearDown empty the directory.
    if (as_nobody && seteuid(0) != 0)
        ADD_FAILURE() << "seteuid";
    chmod((root + "/closed").c_str(), 0700);
    EXPECT_EQ(paths, (std::vector<std::string>{"open.c"}));
    ASSERT_EQ(job.state.problems.size(), 1u);
    EXPECT_EQ(job.state.problems[0].path, "closed");
    EXPECT_EQ(job.state.problems[0].cause.cause, EACCES);
}

TEST_F(FindTree, RunsOnTheWorkerAndStops) {
    // Twenty files in each of ten directories; number 37, for example, is "d7/f37".
    for (int i = 0; i < 200; ++i)
        write("d" + std::to_string(i % 10) + "/f" + std::to_string(i), "needle\n");
    FindPlan plan;
    plan.start_path = root;
    plan.start_dir.reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    plan.text = "needle";
    std::string error;
    FindHandle job = find_start(std::move(plan), &error);
    ASSERT_NE(job, nullptr);
    // Waits up to ten seconds, in steps of 10 ms, for the worker to finish.
    for (int i = 0; i < 1000 && !job->state.done.load(); ++i)
        usleep(10000);
    ASSERT_TRUE(job->state.done.load());
    EXPECT_EQ(find_results(*job).size(), 200u);
    // The second argument skips that many results from the front: 200 less 150 leaves 50.
    EXPECT_EQ(find_results(*job, 150).size(), 50u);

    // A stop asked at the first block ends the search there.
    FindPlan stopped;
    stopped.text = "needle";
    // The hook holds this variable by reference, so it can be made before the job exists; it must
    // point to the job before find_run starts.
    FindJob* running = nullptr;
    stopped.after_block = [&](const std::string&) { find_stop(running); };
    // The first block is just "ne", so the stop arrives before any match can be complete and the
    // results stay empty.
    stopped.block_size = 2;
    FindJob own;
    own.plan = std::move(stopped);
    own.plan.start_dir.reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    running = &own;
    find_run(&own);
    EXPECT_TRUE(own.state.done.load());
    EXPECT_TRUE(own.state.results.empty());
    EXPECT_EQ(own.state.files.load(), 1u); // the one file it had begun
}

} // namespace
