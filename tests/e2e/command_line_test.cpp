// The command line as a user meets it: typing, sideways scrolling, editing, history recall
// and name insertion; and a qz.ini beside the program with a bad directive.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

namespace fs = std::filesystem;

// A directory of our own under /tmp, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        char name[] = "/tmp/qzcl_XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // The directory as the panels name it (drive C: is "/").
    std::string shown(const std::string& sub = "") const {
        std::string text = "C:" + (sub.empty() ? path : path / sub).string();
        for (char& c : text)
            if (c == '/')
                c = '\\';
        return text;
    }
};

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The command line row, trailing blanks removed.
std::string command_row(const Harness& h) {
    return harness_row_text(h, 23);
}

int cursor_column(const Harness& h) {
    int col = -1;
    int row = -1;
    harness_cursor(h, &col, &row);
    return row == 23 ? col : -1;
}

// Starts qz in dir and waits until the prompt shows; settings lines, when given, go into a
// qz.ini in config (a directory beside dir).
void start_in(Harness& h, const TempDir& dir, const TempDir* config = nullptr,
              const std::string& ini = "") {
    HarnessOptions options;
    options.cwd = dir.path.string();
    options.env = {{"QZ_DRIVES", "C=/"}};
    if (config != nullptr) {
        fs::create_directories(config->path / "qz");
        write_file(config->path / "qz" / "qz.ini", tree_drives_ini(ini));
        options.env.push_back({"XDG_CONFIG_HOME", config->path.string()});
    }
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 23, dir.shown() + ">")) << harness_screen_dump(h);
}

// Waits until the command line shows exactly text with the cursor in column.
bool wait_line(Harness& h, const std::string& text, int column) {
    return harness_wait_until(
        h, [&](const Harness& s) { return command_row(s) == text && cursor_column(s) == column; });
}

TEST(CommandLine, TypingEditingAndScrollingSideways) {
    TempDir dir;
    Harness h;
    start_in(h, dir);
    const std::string prompt = dir.shown() + ">";
    const int p = static_cast<int>(prompt.size());

    harness_type(h, "dir");
    ASSERT_TRUE(wait_line(h, prompt + "dir", p + 3)) << harness_screen_dump(h);
    harness_keys(h, {"Left", "Left", "Backspace"});
    ASSERT_TRUE(wait_line(h, prompt + "ir", p)) << harness_screen_dump(h);
    harness_keys(h, {"Del", "Ctrl-End"});
    ASSERT_TRUE(wait_line(h, prompt + "r", p + 1)) << harness_screen_dump(h);
    harness_press(h, "Esc");
    ASSERT_TRUE(wait_line(h, prompt, p)) << harness_screen_dump(h);

    // A text longer than the row: the row shows its end and the cursor stays in column 79.
    std::string typed;
    for (int i = 0; i < 100; i++)
        typed += static_cast<char>('a' + i % 26);
    harness_type(h, typed);
    int shown = 79 - p;
    ASSERT_TRUE(wait_line(h, prompt + typed.substr(100 - shown), 79)) << harness_screen_dump(h);
    harness_press(h, "Ctrl-Home");
    ASSERT_TRUE(wait_line(h, prompt + typed.substr(0, 80 - p), p)) << harness_screen_dump(h);
    harness_press(h, "Right");
    ASSERT_TRUE(wait_line(h, prompt + typed.substr(0, 80 - p), p + 1)) << harness_screen_dump(h);
    // The function-key bar stays below, its numbers light grey on black.
    EXPECT_EQ(harness_row_text(h, 24),
              "1Help   2Menu   3View   4Edit   5Copy   6RenMov 7Mkdir  8Delete 9PullDn 10Quit");
    EXPECT_EQ(harness_attr(h, 0, 24), 7);
    EXPECT_EQ(harness_attr(h, 1, 24), 48);
    EXPECT_EQ(harness_attr(h, 72, 24), 7);
    EXPECT_EQ(harness_attr(h, 74, 24), 48);

    harness_press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(CommandLine, RecallAndNameInsertion) {
    TempDir dir;
    write_file(dir.path / "my file.txt", "x");
    Harness h;
    // Ctrl-O here hides the panels and keeps qz's own command line, as with no kept shell.
    TempDir config;
    start_in(h, dir, &config, "shell=fresh\n");
    const std::string prompt = dir.shown() + ">";
    const int p = static_cast<int>(prompt.size());

    // The cursor bar starts on "..": Ctrl-Enter on the empty line inserts it and a blank;
    // the next name needs quotes for the shell.
    harness_press(h, "Ctrl-Enter");
    ASSERT_TRUE(wait_line(h, prompt + "..", p + 3)) << harness_screen_dump(h);
    harness_keys(h, {"Down", "Ctrl-Enter"});
    ASSERT_TRUE(wait_line(h, prompt + ".. 'my file.txt'", p + 17)) << harness_screen_dump(h);
    harness_press(h, "Esc");
    ASSERT_TRUE(wait_line(h, prompt, p));

    // Two commands run, then walked back and forth; the typed beginning completes.
    // Each command is seen on the line before Enter, and the panels are back before the
    // next is typed: keys typed while a command runs belong to it.
    for (std::string command : {"true first", "true second"}) {
        harness_type(h, command);
        ASSERT_TRUE(wait_line(h, prompt + command, p + static_cast<int>(command.size())));
        harness_press(h, "Enter");
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
            return command_row(s) == prompt && cursor_column(s) == p &&
                   harness_row_text(s, 24).rfind("1Help", 0) == 0 &&
                   harness_row_text(s, 0).find(dir.shown()) != std::string::npos;
        })) << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_input_read(h));
    }
    harness_press(h, "Ctrl-E");
    ASSERT_TRUE(wait_line(h, prompt + "true second", p + 11)) << harness_screen_dump(h);
    harness_press(h, "Ctrl-E");
    ASSERT_TRUE(wait_line(h, prompt + "true first", p + 10)) << harness_screen_dump(h);
    harness_press(h, "Ctrl-X");
    ASSERT_TRUE(wait_line(h, prompt + "true second", p + 11)) << harness_screen_dump(h);
    harness_press(h, "Esc");
    harness_type(h, "true f");
    harness_press(h, "Ctrl-Enter");
    ASSERT_TRUE(wait_line(h, prompt + "true first", p + 6)) << harness_screen_dump(h);

    // With both panels hidden, Up and Down walk the history like Ctrl-E and Ctrl-X.
    harness_press(h, "Esc");
    harness_press(h, "Ctrl-O");
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_row_text(s, 0).find(dir.shown()) == std::string::npos;
    })) << harness_screen_dump(h);
    harness_press(h, "Up");
    ASSERT_TRUE(wait_line(h, prompt + "true second", p + 11)) << harness_screen_dump(h);
    harness_press(h, "Up");
    ASSERT_TRUE(wait_line(h, prompt + "true first", p + 10)) << harness_screen_dump(h);
    harness_press(h, "Down");
    ASSERT_TRUE(wait_line(h, prompt + "true second", p + 11)) << harness_screen_dump(h);
    // Shown again, the panels take Up; the line keeps its text.
    harness_press(h, "Ctrl-O");
    ASSERT_TRUE(harness_wait_for_text(h, 0, dir.shown())) << harness_screen_dump(h);
    harness_press(h, "Up");
    harness_type(h, "x");
    ASSERT_TRUE(wait_line(h, prompt + "true secondx", p + 12)) << harness_screen_dump(h);

    harness_press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(CommandLine, SettingsFileBesideACopyOfTheProgram) {
    TempDir dir;
    fs::create_directories(dir.path / "bin");
    fs::create_directories(dir.path / "work");
    fs::create_directories(dir.path / "other");
    write_file(dir.path / "work" / ".secret", "");
    fs::copy_file(harness_qz_binary(), dir.path / "bin" / "qz");
    fs::permissions(dir.path / "bin" / "qz", fs::perms::owner_all);
    write_file(dir.path / "bin" / "qz.ini",
               tree_drives_ini("hidden=on\r\ncolour=blue\r\nright=" + dir.shown("other") + "\r\n"));

    Harness h;
    HarnessOptions options;
    options.program = (dir.path / "bin" / "qz").string();
    options.cwd = (dir.path / "work").string();
    options.env = {{"QZ_DRIVES", "C=/"}};
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(
        h, -1, "Bad directive (colour) in " + (dir.path / "bin" / "qz.ini").string() + ", line 2"))
        << harness_screen_dump(h);
    // The box comes before the panels.
    EXPECT_FALSE(harness_find_text(h, "1Help")) << harness_screen_dump(h);
    harness_press(h, "Space");

    // hidden=on lists the dot file; the right panel starts where right= says.
    ASSERT_TRUE(harness_wait_for_text(h, 23, dir.shown("work") + ">")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_for_text(h, -1, ".secret")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_for_text(h, 0, "other")) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "Bad directive"));

    harness_press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

} // namespace
