// Checks of the end-to-end harness itself, against /bin/sh and printf rather than qz, so
// that a fault in the harness is not mistaken for a fault in the program.
#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Starts /bin/sh -c script in the pty.
bool start_shell(Harness& h, const std::string& script, HarnessOptions options = {}) {
    // The options come by value and the program and its arguments are overwritten here, so what a
    // test sets for those two is lost while its environment, directory and answers go through.
    options.program = "/bin/sh";
    options.args = {"-c", script};
    return harness_start(h, options);
}

TEST(HarnessScreen, TextColoursAndCursor) {
    Harness h;
    // The doubled backslashes leave the escapes for the shell's printf to decode. The octal bytes
    // are the UTF-8 of ╔ and 漢. Hiding the cursor comes last, so that it can serve as the sign
    // that the rest was drawn, and the sleep keeps the child alive while the screen is examined.
    ASSERT_TRUE(start_shell(h, "printf '\\033[31;44mR\\033[0m\\033[91;104mB\\033[0m "
                               "\\342\\225\\224\\346\\274\\242x\\033[3;5H\\033[?25l'; "
                               "sleep 5"))
        << h.error;
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) { return !s.cursor_visible; }))
        << harness_screen_dump(h);
    EXPECT_EQ(harness_row_text(h, 0), "RB ╔漢x");
    // Red on blue is IBM 4 on 1; bright red on bright blue is 12 on 9.
    EXPECT_EQ(harness_attr(h, 0, 0), 0x14);
    // An attribute byte holds the background in its high four bits and the foreground in its low
    // four: 9 << 4 | 12 is 0x9C. After the reset, the blank in column 2 is back to 0x07, colour 7
    // on 0.
    EXPECT_EQ(harness_attr(h, 1, 0), 0x9C);
    EXPECT_EQ(harness_attr(h, 2, 0), 0x07);
    // R, B, the blank and ╔ take columns 0 to 3, so the double-width 漢 fills 4 and 5. Its first
    // cell carries the character and the second is marked as a tail.
    HarnessCell wide = harness_cell(h, 4, 0);
    EXPECT_TRUE(wide.wide);
    EXPECT_EQ(wide.ch, U'漢');
    EXPECT_TRUE(harness_cell(h, 5, 0).wide_tail);
    // The length counts cells, not characters: 1 for ╔, 2 for 漢 and 1 for x make 4.
    EXPECT_EQ(harness_text_at(h, 3, 0, 4), "╔漢x");
    int col = -1, row = -1;
    // The column found is a cell position too: x is the sixth character of the row but stands in
    // column 6, counted from 0.
    ASSERT_TRUE(harness_find_text(h, "x", 0, &col, &row));
    EXPECT_EQ(col, 6);
    harness_cursor(h, &col, &row);
    // The escape sequence counts from 1 with the row first (3;5), the harness from 0 with the
    // column first, hence 4 and 2.
    EXPECT_EQ(col, 4);
    EXPECT_EQ(row, 2);
    EXPECT_FALSE(harness_find_text(h, "absent"));
}

TEST(HarnessScreen, ScrollbackPenAndCursorShape) {
    Harness h;
    // The colours are not reset after "red", so the pen can still be checked at the end; the
    // sequence ending in "q" asks for a steady underline cursor.
    ASSERT_TRUE(start_shell(h, "i=1; while [ $i -le 30 ]; do echo line$i; i=$((i+1)); done; "
                               "printf '\\033[4 q\\033[31;44mred'; sleep 5"))
        << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, -1, "red"));
    // Each echo ends its line, so after 30 of them the cursor is on a 31st line. The screen has 25
    // rows, which pushes 31 - 25 = 6 lines into the scrollback and leaves line7 at the top.
    ASSERT_EQ(h.scrollback.size(), 6u) << harness_screen_dump(h);
    EXPECT_EQ(h.scrollback.front(), "line1");
    EXPECT_EQ(h.scrollback.back(), "line6");
    EXPECT_EQ(harness_row_text(h, 0), "line7");
    EXPECT_EQ(harness_pen_attr(h), 0x14);
    EXPECT_EQ(h.cursor_shape, HARNESS_CURSOR_UNDERLINE);
    EXPECT_FALSE(h.cursor_blink);
}

// Every colour of the IBM palette, sent as the program's screen layer sends it.
TEST(HarnessScreen, AllColoursMapBack) {
    std::string script = "printf '";
    for (int ibm = 0; ibm < 16; ibm++) {
        // IBM numbers have blue in bit 0 and red in bit 2, ANSI numbers the reverse, so these two
        // bits change places and green stays. Colour 1 gives 4 and colour 4 gives 1. The bright
        // bit is dropped here and expressed by the 90 and 100 ranges: colour 12 gives ansi 1, sent
        // as 91;101, and must come back as 0xCC.
        int ansi = ((ibm & 1) << 2) | (ibm & 2) | ((ibm & 4) >> 2);
        int fg = ibm < 8 ? 30 + ansi : 90 + ansi;
        int bg = ibm < 8 ? 40 + ansi : 100 + ansi;
        script += "\\033[" + std::to_string(fg) + ";" + std::to_string(bg) + "mx";
    }
    // The dot ends the output after the sixteen cells, so once it is on the screen every colour
    // before it has been handled.
    script += "\\033[0m.'; sleep 5";
    Harness h;
    ASSERT_TRUE(start_shell(h, script)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 0, "."));
    for (int ibm = 0; ibm < 16; ibm++)
        EXPECT_EQ(harness_attr(h, ibm, 0), (ibm << 4) | ibm) << "colour " << ibm;
}

TEST(HarnessKeys, NamesGiveTerminalBytes) {
    Harness h; // not started: normal cursor and keypad modes
    // In the modified forms the number after the semicolon is 1 plus 1 for Shift, 2 for Alt and 4
    // for Ctrl, so Alt gives 3 and Ctrl gives 5. The Alt-a and Alt-0 strings are split because a
    // hex escape takes in as many hex digits as follow: unsplit, the letter or digit would become
    // part of the escape.
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"Down", "\x1b[B"},
        {"Up", "\x1b[A"},
        {"Home", "\x1b[H"},
        {"End", "\x1b[F"},
        {"PgDn", "\x1b[6~"},
        {"Ins", "\x1b[2~"},
        {"Del", "\x1b[3~"},
        {"F1", "\x1bOP"},
        {"F4", "\x1bOS"},
        {"F5", "\x1b[15~"},
        {"F10", "\x1b[21~"},
        {"F12", "\x1b[24~"},
        {"Alt-a", "\x1b"
                  "a"},
        {"Alt-0", "\x1b"
                  "0"},
        {"Alt-F1", "\x1b[1;3P"},
        {"Alt-F2", "\x1b[1;3Q"},
        {"Ctrl-PgDn", "\x1b[6;5~"},
        {"Ctrl-PgUp", "\x1b[5;5~"},
        {"Ctrl-Home", "\x1b[1;5H"},
        {"Ctrl-End", "\x1b[1;5F"},
        {"Ctrl-Enter", "\x1b[27;5;13~"},
        {"Shift-Enter", "\x1b[27;2;13~"},
        {"Alt-Enter", "\x1b\r"},
        {"Enter", "\r"},
        {"Ctrl-J", "\n"},
        {"Ctrl-E", "\x05"},
        {"Ctrl-\\", "\x1c"},
        {"Esc", "\x1b"},
        {"Tab", "\t"},
        {"Shift-Tab", "\x1b[Z"},
        {"Backspace", "\x7f"},
        {"Space", " "},
        {"KP+", "+"},
        {"KP-", "-"},
        {"-", "-"},
        {"Alt--", "\x1b-"},
        {"é", "é"},
        {"Shift-a", "A"},
        {"Ctrl-Left", "\x1b[1;5D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(harness_key_bytes(h, c.name), c.bytes) << c.name;
    // A name that is no key gives an empty string, not a guess: a modifier with nothing after it
    // and two plain letters count as unknown as well.
    for (const char* unknown : {"", "Nokey", "Ctrl-", "F13", "ab"})
        EXPECT_EQ(harness_key_bytes(h, unknown), "") << unknown;
}

TEST(HarnessKeys, KittyFormsOnceFlagOneIsPushed) {
    Harness h;
    // Being a terminal that can speak the kitty protocol changes no key by itself; the bytes
    // change once the program has pushed flags.
    h.answers = HARNESS_ANSWER_KITTY;
    EXPECT_EQ(harness_key_bytes(h, "Esc"), "\x1b"); // nothing pushed yet
    h.kitty_flags = {1};
    // The form is the key's code, then the modifier number, then "u". The code is that of the
    // unshifted key, which is why Alt-a and Alt-A both give 97;3. Plain Enter, Tab and Backspace
    // keep their old bytes under flag 1, while Esc does not, since a lone ESC could be the start
    // of a sequence.
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"Esc", "\x1b[27u"},
        {"Ctrl-Enter", "\x1b[13;5u"},
        {"Shift-Enter", "\x1b[13;2u"},
        {"Alt-Enter", "\x1b[13;3u"},
        {"Ctrl-J", "\x1b[106;5u"},
        {"Ctrl-e", "\x1b[101;5u"},
        {"Alt-a", "\x1b[97;3u"},
        {"Alt-A", "\x1b[97;3u"},
        {"Shift-Tab", "\x1b[9;2u"},
        {"Ctrl-Backspace", "\x1b[127;5u"},
        {"F1", "\x1b[P"},
        {"Alt-F1", "\x1b[1;3P"},
        {"Enter", "\r"},
        {"Tab", "\t"},
        {"Backspace", "\x7f"},
        {"a", "a"},
        {"Down", "\x1b[B"},
        {"F10", "\x1b[21~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(harness_key_bytes(h, c.name), c.bytes) << c.name;
}

TEST(HarnessKeys, ModesSetByTheProgramChangeTheBytes) {
    Harness h;
    // The modes are set before "ready" is printed, so seeing the word means that the harness has
    // already taken them in.
    ASSERT_TRUE(start_shell(h, "printf '\\033[?1h\\033=\\033[?2004hready'; sleep 5")) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 0, "ready"));
    EXPECT_TRUE(h.cursor_keys_application);
    EXPECT_TRUE(h.keypad_application);
    EXPECT_TRUE(h.bracketed_paste);
    EXPECT_EQ(harness_key_bytes(h, "Down"), "\x1bOB");
    // Application mode changes the unmodified arrow alone; with a modifier the key keeps its "["
    // form, as there is no room for the number in the short one.
    EXPECT_EQ(harness_key_bytes(h, "Ctrl-Down"), "\x1b[1;5B");
    EXPECT_EQ(harness_key_bytes(h, "KP+"), "\x1bOk");
    EXPECT_EQ(harness_key_bytes(h, "KP-"), "\x1bOm");
    EXPECT_EQ(harness_key_bytes(h, "KPEnter"), "\x1bOM");
    EXPECT_EQ(harness_paste_bytes(h, "a\nb"), "\x1b[200~a\nb\x1b[201~");
    // A harness that was never started has bracketed paste off, so the text goes out without the
    // markers.
    Harness plain;
    EXPECT_EQ(harness_paste_bytes(plain, "a\nb"), "a\nb");
}

TEST(HarnessKeys, ProgramReceivesTheBytes) {
    Harness h;
    // The terminal is put in raw mode before "go" appears. Keys sent earlier could be echoed, or
    // held back until a line ends. The count of 8 is 5 bytes for F10, 2 for Alt-a and 1 for x;
    // with fewer, head would go on waiting and od would print nothing.
    ASSERT_TRUE(start_shell(h, "stty raw -echo; printf 'go'; head -c 8 | od -An -tx1; sleep 5"))
        << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 0, "go"));
    ASSERT_TRUE(harness_keys(h, {"F10", "Alt-a"}));
    ASSERT_TRUE(harness_type(h, "x"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "1b 5b 32 31 7e 1b 61 78")) << harness_screen_dump(h);
}

TEST(HarnessKeys, LoneEscWaitsUntilRead) {
    Harness h;
    ASSERT_TRUE(start_shell(h, "stty raw -echo; printf 'go'; head -c 2 | od -An -tx1; sleep 5"))
        << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 0, "go"));
    ASSERT_TRUE(harness_press(h, "Esc"));
    // The press of Esc returns with the byte already read. Were it still queued, the "a" would
    // join it and a program would see 1b 61 in one read, which is Alt-a.
    EXPECT_EQ(harness_input_pending(h), 0);
    ASSERT_TRUE(harness_press(h, "a"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "1b 61"));
    // An unknown name has no bytes to send, and the press reports this as a failure, so a misspelt
    // key stops a test.
    EXPECT_FALSE(harness_press(h, "NoSuchKey"));
}

// The terminal answers queries only when asked to, and then like the terminal it plays.
TEST(HarnessAnswers, QueriesAnsweredByMode) {
    const struct {
        HarnessAnswers answers;
        const char* expected; // the first bytes read back, as od prints them
    } cases[] = {
        {HARNESS_ANSWER_XTERM, "1b 5b 3f 36 34 3b"}, // ESC [ ? 6 4 ;  (DA1 only)
        {HARNESS_ANSWER_KITTY, "1b 5b 3f 30 75 1b"}, // ESC [ ? 0 u ESC (flags, then DA1)
    };
    for (const auto& c : cases) {
        Harness h;
        HarnessOptions options;
        options.answers = c.answers;
        // The answers arrive as keyboard input with no line end, so without raw mode head would
        // not get them. Both queries go out each time; the first six bytes are enough to tell
        // whether the first one was answered or passed over.
        ASSERT_TRUE(start_shell(h,
                                "stty raw -echo; printf '\\033[?u\\033[c'; head -c 6 | od -An "
                                "-tx1; sleep 5",
                                options))
            << h.error;
        EXPECT_TRUE(harness_wait_for_text(h, -1, c.expected)) << harness_screen_dump(h);
    }
    Harness silent;
    // With default options nothing is to be answered. "ready" follows the three queries, so when
    // it shows they have been processed and an empty input queue is a real result.
    ASSERT_TRUE(start_shell(silent, "printf '\\033[?u\\033[c\\033[6nready'; sleep 5"));
    ASSERT_TRUE(harness_wait_for_text(silent, 0, "ready"));
    EXPECT_EQ(harness_input_pending(silent), 0);
}

TEST(HarnessAnswers, KittyFlagsFollowPushAndPop) {
    Harness h;
    HarnessOptions options;
    options.answers = HARNESS_ANSWER_KITTY;
    // Flag 1 is pushed and then asked for; the reply ESC [ ? 1 u is exactly the 5 bytes head
    // takes. The pop comes before "end", so the stack can be checked once that word shows.
    ASSERT_TRUE(start_shell(h,
                            "stty raw -echo; printf '\\033[>1u\\033[?u'; head -c 5 | od -An -tx1;"
                            " printf '\\033[<uend'; sleep 5",
                            options))
        << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, -1, "1b 5b 3f 31 75")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_for_text(h, -1, "end"));
    EXPECT_TRUE(h.kitty_flags.empty());
}

TEST(HarnessProcess, ExitCodesAndSignals) {
    Harness h;
    ASSERT_TRUE(start_shell(h, "printf bye; exit 3")) << h.error;
    EXPECT_EQ(harness_wait_for_exit(h), 3);
    EXPECT_EQ(harness_row_text(h, 0), "bye"); // output written just before the end is kept

    Harness killed;
    ASSERT_TRUE(start_shell(killed, "printf up; sleep 30"));
    ASSERT_TRUE(harness_wait_for_text(killed, 0, "up"));
    ASSERT_TRUE(harness_signal(killed, SIGTERM));
    // Death by a signal is reported as a shell does it, 128 plus the signal's number: 143 for
    // SIGTERM.
    EXPECT_EQ(harness_wait_for_exit(killed), 128 + SIGTERM);

    Harness missing;
    HarnessOptions options;
    options.program = "/nonexistent/program";
    // A program that cannot be executed makes the start itself fail, with the system's message in
    // error, rather than showing up later as an exit code.
    EXPECT_FALSE(harness_start(missing, options));
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
}

TEST(HarnessProcess, HangupReachesTheChild) {
    Harness h;
    // A shell runs a trap between commands, so the loop sleeps in short steps to let it act soon.
    // "up" is printed after the trap is set, which keeps the hangup from coming too early.
    ASSERT_TRUE(start_shell(h, "trap 'exit 7' HUP; printf up; while :; do sleep 0.05; done"));
    ASSERT_TRUE(harness_wait_for_text(h, 0, "up"));
    harness_hangup(h);
    int code = harness_wait_for_exit(h);
    EXPECT_TRUE(code == 7 || code == 128 + SIGHUP) << code;
}

TEST(HarnessProcess, DestructionKillsTheChild) {
    pid_t pid;
    {
        Harness h;
        // With exec, sleep takes over the shell's process, so the pid kept below is that of the
        // sleeping program itself.
        ASSERT_TRUE(start_shell(h, "exec sleep 30"));
        pid = h.pid;
        EXPECT_EQ(kill(pid, 0), 0);
    }
    // Signal 0 delivers nothing and just tests whether the process exists. A killed child that
    // nobody has waited for still counts as existing, so ESRCH shows that the destructor reaped it
    // as well.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(HarnessProcess, EnvironmentAndDirectory) {
    TempTree tree;
    ASSERT_TRUE(tree_make_root(tree));
    Harness h;
    HarnessOptions options;
    options.cwd = tree.root;
    options.env = {{"QZ_E2E_MARK", "m1"}};
    options.escdelay_ms = 40;
    // Each of the four commands prints one row, so the wait for "xdg" in row 3 also fails if
    // "tmphome" was not printed and the rows moved up.
    ASSERT_TRUE(start_shell(h,
                            "echo \"$TERM $QZ_E2E_MARK $ESCDELAY\"; pwd; "
                            "case $HOME in /tmp/*|$TMPDIR/*) echo tmphome;; esac; "
                            "[ \"$XDG_CONFIG_HOME\" = \"$HOME/.config\" ] && echo xdg; sleep 5",
                            options))
        << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 3, "xdg")) << harness_screen_dump(h);
    EXPECT_EQ(harness_row_text(h, 0), "xterm-256color m1 40");
    EXPECT_EQ(harness_row_text(h, 1), tree.root);
    EXPECT_EQ(harness_row_text(h, 2), "tmphome");
    EXPECT_FALSE(h.home_dir.empty());
}

TEST(HarnessTerminal, ResizeSignalsTheChild) {
    Harness h;
    // The trap is in place before the first size is printed, so the resize cannot come too early.
    // stty prints rows before columns, the reverse of harness_resize: 60, 20 must read "20 60".
    ASSERT_TRUE(start_shell(h, "trap 'stty size' WINCH; stty size; "
                               "while :; do sleep 0.05; done"));
    ASSERT_TRUE(harness_wait_for_text(h, 0, "25 80"));
    ASSERT_TRUE(harness_resize(h, 60, 20));
    EXPECT_TRUE(harness_wait_for_text(h, -1, "20 60")) << harness_screen_dump(h);
    EXPECT_EQ(h.cols, 60);
}

TEST(HarnessTerminal, TermiosBeforeAndAfter) {
    Harness changed;
    ASSERT_TRUE(start_shell(changed, "stty -echo -icanon; exit 0"));
    ASSERT_EQ(harness_wait_for_exit(changed), 0);
    struct termios after;
    // The settings are read after the child has ended, which is how a test sees what a program
    // left behind on the terminal.
    ASSERT_TRUE(harness_termios(changed, &after));
    std::string diff = harness_termios_diff(changed.termios_before, after);
    EXPECT_NE(diff.find("-icanon"), std::string::npos) << diff;
    EXPECT_NE(diff.find("-echo"), std::string::npos) << diff;
    EXPECT_EQ(harness_termios_diff(changed.termios_before, changed.termios_before), "");
    EXPECT_TRUE(changed.termios_before.c_iflag & IUTF8);
}

TEST(HarnessPiped, StreamsAndTtys) {
    PipedOptions options;
    options.program = "/bin/sh";
    // cat ends at the end of its input, so this also needs the harness to close the child's stdin
    // once the text is written.
    options.args = {"-c", "cat; echo err >&2; exit 2"};
    options.input = "in\n";
    PipedResult result = harness_run_piped(options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "in\n");
    EXPECT_EQ(result.err, "err\n");

    // The findings go to stderr because stdout is itself under test. The final exit 0 hides the
    // status of the last check, which is a failure whenever stdout is no terminal.
    options.args = {"-c", "[ -t 0 ] && echo in-tty >&2; [ -t 1 ] && echo out-tty >&2; exit 0"};
    options.input.clear();
    const struct {
        bool in_tty, out_tty;
        const char* err;
    } cases[] = {{false, false, ""},
                 {true, false, "in-tty\n"},
                 {false, true, "out-tty\n"},
                 {true, true, "in-tty\nout-tty\n"}};
    for (const auto& c : cases) {
        options.stdin_tty = c.in_tty;
        options.stdout_tty = c.out_tty;
        result = harness_run_piped(options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, c.err) << c.in_tty << c.out_tty;
    }

    // A child that never reads a large input: the write fails, the tests go on.
    options.stdin_tty = options.stdout_tty = false;
    options.args = {"-c", "exec 0<&-; sleep 0.1; exit 4"};
    // One mebibyte is more than a pipe holds by default, so the write cannot finish into the
    // buffer and does meet the closed end. The exit code 4 must come back all the same.
    options.input.assign(1 << 20, 'x');
    EXPECT_EQ(harness_run_piped(options).exit_code, 4);

    options.input.clear();
    options.args = {"-c", "exec sleep 30"};
    // The child would run for 30 seconds; at 200 ms the harness gives up on it and reports -1 in
    // place of an exit code.
    options.timeout_ms = 200;
    EXPECT_EQ(harness_run_piped(options).exit_code, -1);
}

TEST(HarnessTree, BuildsAndRemovesEntries) {
    // The path is kept outside the block, because the tree is removed when it goes out of scope
    // and the check comes after that.
    std::string root;
    {
        TempTree tree;
        std::string error;
        // "closed" gets mode 0 and a set time, yet an entry inside it follows. Both must therefore
        // be applied after its contents exist: without permissions an ordinary user could not
        // create "inner", and creating it would change the directory's time. For the symlink, the
        // content is its target.
        ASSERT_TRUE(tree_make(tree,
                              {{"a.txt", TREE_FILE, "hello", 0444, 946684800},
                               {"sub/deep/b", TREE_FILE, "", -1, -1},
                               {"link", TREE_SYMLINK, "a.txt", -1, -1},
                               {"pipe", TREE_FIFO, "", -1, -1},
                               {"closed", TREE_DIR, "", 0, 315532800},
                               {"closed/inner", TREE_FILE, "x", -1, -1}},
                              &error))
            << error;
        root = tree.root;
        struct stat st;
        ASSERT_EQ(stat(tree_path(tree, "a.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 5);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        EXPECT_EQ(st.st_mtime, 946684800);
        // lstat looks at the link itself; stat would follow it and describe a.txt.
        ASSERT_EQ(lstat(tree_path(tree, "link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(lstat(tree_path(tree, "pipe").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_EQ(lstat(tree_path(tree, "closed").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0u);
        EXPECT_EQ(st.st_mtime, 315532800);
        // No entry names "sub" or "sub/deep": missing parent directories are made along the way.
        ASSERT_EQ(stat(tree_path(tree, "sub/deep/b").c_str(), &st), 0);

        // The names get a number of four digits counted from 1, so the last of 12 is f0012, and
        // the directory "many" is made by the call.
        ASSERT_TRUE(tree_make_files(tree, "many", "f", 12));
        EXPECT_EQ(access(tree_path(tree, "many/f0012").c_str(), F_OK), 0);
    }
    struct stat st;
    // The removal has to cope with "closed", which must be given permissions again before an
    // ordinary user can delete what is in it.
    EXPECT_NE(lstat(root.c_str(), &st), 0);
}

} // namespace
