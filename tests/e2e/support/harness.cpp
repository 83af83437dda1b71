// The end-to-end harness: a child in a pseudo-terminal, its output fed to libvterm, keys
// encoded as xterm sends them, and waits that pump the output until a condition holds.
#include "e2e/support/harness.h"

#include "e2e/support/tree.h"
#include "support/terminal_pen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

// Runs a program in a pseudo-terminal and plays the terminal's part for tests. harness_start sets
// up the state, the child's environment, the pty and libvterm, then forks; output then enters
// mainly through harness_pump, and feed_output hands it to libvterm while handle_csi notes modes
// and writes answers. The modes kept in Harness decide in turn which bytes the key, paste and
// mouse functions produce. Functions that read cells, text or the cursor look at the screen as it
// was last pumped, so a test waits or pumps before it looks. harness_run_piped stands apart: it
// runs a program to its end over pipes, or a pty for stdin or stdout, without libvterm.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Counts on the steady clock, so setting the system time cannot stretch or cut a timeout. The cast
// rounds down: 1.9 ms counts as 1.
long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Writes all of data to a non-blocking fd, waiting up to a second in all for room.
bool write_all(int fd, const char* data, size_t length) {
    size_t done = 0;
    for (int waits = 0; done < length;) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // waits is not reset when some bytes go through, so 1000 sleeps of 1 ms bound the whole
        // call. Once they are used up, n is still negative and the test below ends the call with
        // false. Interrupted writes use up none of them.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 1000) {
            usleep(1000);
            continue;
        }
        // A write of 0 bytes counts as failure too, otherwise the loop could spin without
        // progress.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Leaves -1 behind, so closing twice does nothing. Error paths and harness_stop rely on this to
// close their descriptors without knowing how many were opened.
void close_fd(int* fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Appends one code point as UTF-8.
void append_utf8(std::string* out, uint32_t c) {
    // The lead byte tells the length and each later byte carries six bits. U+2554 takes the
    // three-byte branch: 0xE0 | 2 is E2, 0x80 | 0x15 is 95, 0x80 | 0x14 is 94.
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += "\xEF\xBF\xBD"; // U+FFFD for anything out of range
    }
}

// ANSI colour index to IBM colour: bits 0 and 2 swap, bright stays bright.
int ibm_colour(int ansi) {
    // For example 1 becomes 4, 3 becomes 6 (bit 0 moves to bit 2, bit 1 stays) and 12 becomes 9.
    // Applying it twice gives the index back.
    return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2) | (ansi & 8);
}

// The IBM colour of a libvterm colour, the defaults being light grey on black.
int cell_colour(const VTermColor& colour, bool foreground) {
    // libvterm keeps the default mark as a flag beside the colour's value, so it is tested before
    // the value is looked at.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return foreground ? 7 : 0;
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16)
        return ibm_colour(colour.indexed.idx);
    // 256-colour and RGB colours have no IBM counterpart; the program never sends them.
    return foreground ? 7 : 0;
}

// libvterm wants to answer some queries itself; the pretend terminal answers by hand.
void drop_vterm_output(const char*, size_t, void*) {}

// Follows the cursor's visibility and shape as the program sets them.
int on_settermprop(VTermProp prop, VTermValue* value, void* user) {
    // user is the Harness that harness_start gave to vterm_screen_set_callbacks. libvterm keeps
    // that address, so a Harness must stay where it is as long as its vterm lives.
    Harness* h = static_cast<Harness*>(user);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        h->cursor_visible = value->boolean != 0;
        break;
    case VTERM_PROP_CURSORSHAPE:
        h->cursor_shape = value->number;
        break;
    case VTERM_PROP_CURSORBLINK:
        h->cursor_blink = value->boolean != 0;
        break;
    default:
        break;
    }
    // A non-zero result tells libvterm that the property was accepted; it stores the new value
    // only then.
    return 1;
}

int on_movecursor(VTermPos, VTermPos, int visible, void* user) {
    // libvterm reports visibility here too; settermprop is the authority, this keeps in step.
    static_cast<Harness*>(user)->cursor_visible = visible != 0;
    return 1;
}

// A row leaves the top of the screen: kept as text, as a terminal's scrollback keeps it.
int on_pushline(int cols, const VTermScreenCell* cells, void* user) {
    Harness* h = static_cast<Harness*>(user);
    std::string text;
    for (int i = 0; i < cols; i++) {
        // libvterm marks the right half of a wide character with -1. It adds nothing, as the
        // character was written from its left half.
        if (cells[i].chars[0] == static_cast<uint32_t>(-1))
            continue;
        // A cell that was never written holds 0 and reads as a blank, unless it lies right after a
        // wide character, whose second column it is.
        if (cells[i].chars[0] == 0) {
            if (i == 0 || cells[i - 1].width != 2)
                text += ' ';
            continue;
        }
        // A cell may hold a base character and its combining marks. The list ends at a 0, or at
        // the array's end when it is full, so both limits are needed.
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cells[i].chars[k] != 0; k++)
            append_utf8(&text, cells[i].chars[k]);
    }
    // harness_row_text trims trailing blanks in the same way, so a row reads alike on the screen
    // and after it has scrolled off.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // A flood of output keeps only its recent rows; dropping them in halves keeps it cheap.
    if (h->scrollback.size() >= 2 * HARNESS_SCROLLBACK_ROWS)
        h->scrollback.erase(h->scrollback.begin(), h->scrollback.begin() + HARNESS_SCROLLBACK_ROWS);
    // The size check comes before the push, so the list holds at most 2 * HARNESS_SCROLLBACK_ROWS
    // rows, and just after a drop HARNESS_SCROLLBACK_ROWS + 1. A drop moves the remaining rows
    // down, so an index into scrollback does not stay valid across pumping.
    h->scrollback.push_back(std::move(text));
    return 1;
}

// The entries are matched by position to the fields of VTermScreenCallbacks, and libvterm skips
// null ones. libvterm keeps the pointer rather than a copy, so the table must live as long as any
// vterm; as a namespace constant it does.
const VTermScreenCallbacks screen_callbacks = {
    nullptr,        // damage
    nullptr,        // moverect
    on_movecursor,  // movecursor
    on_settermprop, // settermprop
    nullptr,        // bell
    nullptr,        // resize
    on_pushline,    // sb_pushline
    nullptr,        // sb_popline
};

// Parses the numeric parameters of a CSI sequence ("1;2004" -> {1, 2004}); empty ones are -1.
std::vector<int> csi_params(const std::string& text) {
    // The result has at least one element: the last value is pushed after the loop, so empty text
    // gives {-1}. handle_csi relies on that when it reads params[0] unchecked. "5;;7" gives {5,
    // -1, 7}, and "4:3" gives {4, 3} since a colon separates too. Other characters are passed
    // over.
    std::vector<int> params;
    int value = -1;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            // The cap is applied after each digit, so the next step computes at most 1000000 * 10
            // + 9, which fits an int. A long run of digits therefore cannot overflow.
            if (value > 1000000)
                value = 1000000;
        } else if (c == ';' || c == ':') {
            params.push_back(value);
            value = -1;
        }
    }
    params.push_back(value);
    return params;
}

// A private mode set or reset, with the flags kept for the modes that change keys.
void set_private_mode(Harness& h, int mode, bool on) {
    // Every mode is recorded in private_modes, which mode queries and the mouse functions read;
    // three of them are mirrored in flags for the key and paste functions. Changes must go through
    // here, or the map and the flags would disagree.
    h.private_modes[mode] = on;
    if (mode == 1)
        h.cursor_keys_application = on;
    else if (mode == 66)
        h.keypad_application = on;
    else if (mode == 2004)
        h.bracketed_paste = on;
}

// After harness_hangup the master is closed, and an answer is then dropped without trying to
// write.
void send_answer(Harness& h, const std::string& answer) {
    if (h.master_fd >= 0)
        write_all(h.master_fd, answer.data(), answer.size());
}

// Acts on one complete CSI sequence (without ESC [) the program wrote: notes the modes that
// change how keys are sent and answers the queries that this terminal answers.
void handle_csi(Harness& h, const std::string& body) {
    if (body.empty())
        return;
    // For the body "?1;2004h" this gives final 'h', leader '?' and rest "1;2004". A body without
    // one of the four leader characters keeps leader 0, which sets for example "c" apart from
    // "?c".
    char final = body.back();
    char leader = 0;
    std::string rest = body.substr(0, body.size() - 1);
    if (!rest.empty() && std::strchr("<=>?", rest[0]) != nullptr) {
        leader = rest[0];
        rest.erase(0, 1);
    }
    const bool xterm = h.answers == HARNESS_ANSWER_XTERM;
    // This must come before the test for intermediates, since '$' is one and the query would be
    // dropped there. "?2004$p" leaves rest as "2004$"; the '$' is cut off and the answer is ESC
    // [?2004;1$y when the mode is on.
    if (leader == '?' && final == 'p' && rest.size() > 1 && rest.back() == '$') {
        // DECRQM: the mode's state, 1 set or 2 reset.
        std::vector<int> mode = csi_params(rest.substr(0, rest.size() - 1));
        if (xterm && mode.size() == 1 && mode[0] >= 0) {
            // find is used rather than [], so that a mere question adds no entry to the map. A
            // mode the program never touched is answered as reset.
            const auto found = h.private_modes.find(mode[0]);
            const bool on = found != h.private_modes.end() && found->second;
            send_answer(h, "\x1b[?" + std::to_string(mode[0]) + ";" + (on ? "1" : "2") + "$y");
        }
        return;
    }
    // With an intermediate the same final letter means another command, so the branches below,
    // which go by leader and final alone, must not see it. libvterm has already been given the
    // sequence by feed_output.
    bool has_intermediate = rest.find_first_of(" !\"#$%&'()*+,-./") != std::string::npos;
    if (has_intermediate)
        return;
    // extra_styles holds pen styles followed beside libvterm's own pen, each new value being
    // worked out from the old one and these parameters. The select sequence goes straight to
    // libvterm, after the program's own sequence, so it neither shows up in h.output nor comes
    // back through feed_output.
    if (leader == 0 && final == 'm') {
        h.extra_styles = terminal_pen_styles_after(h.extra_styles, rest);
        const std::string select = terminal_pen_select(h.extra_styles);
        vterm_input_write(h.vterm, select.data(), select.size());
        return;
    }
    std::vector<int> params = csi_params(rest);
    if (leader == '?' && (final == 'h' || final == 'l')) {
        // One sequence may name several modes: "?1;2004h" turns on both. Empty parameters arrive
        // as -1 and are passed over.
        for (int p : params) {
            if (p >= 0)
                set_private_mode(h, p, final == 'h');
        }
    } else if (leader == '?' && final == 's') {
        // Saving copies the present state, with a mode not yet seen counting as off. A later 'r'
        // restores just the modes that were saved and leaves the others alone. It goes through
        // set_private_mode, so the key flags follow.
        for (int p : params) {
            if (xterm && p >= 0) {
                const auto found = h.private_modes.find(p);
                h.saved_modes[p] = found != h.private_modes.end() && found->second;
            }
        }
    } else if (leader == '?' && final == 'r') {
        for (int p : params) {
            const auto saved = h.saved_modes.find(p);
            if (xterm && saved != h.saved_modes.end())
                set_private_mode(h, p, saved->second);
        }
    } else if (leader == '?' && final == 'm') {
        if (xterm && params[0] == 4)
            send_answer(h, "\x1b[>4;" + std::to_string(h.modify_other_keys) + "m");
    } else if (leader == '>' && final == 'm') {
        // With a value, as in "CSI > 4;2 m", that value is taken. Without one the setting returns
        // to what the test's options gave, not to 0.
        if (params[0] == 4)
            h.modify_other_keys =
                params.size() > 1 && params[1] >= 0 ? params[1] : h.modify_other_keys_initial;
    } else if (leader == 0 && final == 'c' && (params[0] <= 0)) {
        // The condition on params[0] lets both "CSI c" and "CSI 0 c" through, the first giving -1.
        // What is answered depends on which terminal is being played, and other settings of
        // answers get nothing.
        if (h.answers == HARNESS_ANSWER_XTERM)
            send_answer(h, "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c");
        else if (h.answers == HARNESS_ANSWER_KITTY)
            send_answer(h, "\x1b[?62;c");
    } else if (leader == '?' && final == 'u') {
        // The last pushed flags are the ones in force, and an empty stack means 0. The stack is
        // kept whatever terminal is played, but the answer here and the key encoding both look at
        // h.answers as well.
        if (h.answers == HARNESS_ANSWER_KITTY) {
            int flags = h.kitty_flags.empty() ? 0 : h.kitty_flags.back();
            send_answer(h, "\x1b[?" + std::to_string(flags) + "u");
        }
    } else if (leader == '>' && final == 'u') {
        // Pushes beyond 256 entries are ignored, so a program that pushes in a loop cannot grow
        // the stack without end.
        if (h.kitty_flags.size() < 256)
            h.kitty_flags.push_back(params[0] < 0 ? 0 : params[0]);
    } else if (leader == '<' && final == 'u') {
        // A missing or zero count pops one entry. The loop also stops at an empty stack, so a huge
        // count costs no more than the entries there are.
        int count = params[0] <= 0 ? 1 : params[0];
        while (count-- > 0 && !h.kitty_flags.empty())
            h.kitty_flags.pop_back();
    } else if (leader == 0 && final == 'n' && params[0] == 6) {
        if (h.answers != HARNESS_ANSWER_NONE) {
            // libvterm counts rows and columns from 0 and the report counts from 1, so the top
            // left corner is answered as ESC [1;1R.
            VTermPos pos;
            vterm_state_get_cursorpos(vterm_obtain_state(h.vterm), &pos);
            send_answer(h, "\x1b[" + std::to_string(pos.row + 1) + ";" +
                               std::to_string(pos.col + 1) + "R");
        }
    }
}

// Feeds output bytes to libvterm, stopping after each complete CSI sequence so that
// answers (the cursor position above all) see the screen as it stood at that point.
void feed_output(Harness& h, const char* bytes, size_t length) {
    h.output.append(bytes, length);
    // fed is the index of the first byte that libvterm has not been given yet. The tail of the
    // chunk goes to libvterm at the end even when a sequence is unfinished; pending_sequence is
    // just this function's own copy, so no byte is held back or given twice.
    size_t fed = 0;
    for (size_t i = 0; i < length; i++) {
        char c = bytes[i];
        // The sequence so far is kept in the Harness, so one that is split between two reads is
        // still seen whole: ESC [?20 in one chunk and 04h in the next.
        std::string& seq = h.pending_sequence;
        if (seq.empty()) {
            if (c == '\x1b')
                seq = c;
            continue;
        }
        // One byte held means a bare ESC. '[' starts a CSI sequence; '=' and '>' switch the keypad
        // and are recorded as mode 66, so they share one flag with "CSI ? 66 h". Other escapes are
        // left to libvterm, and a second ESC starts afresh.
        if (seq.size() == 1) {
            if (c == '[') {
                seq += c;
            } else {
                if (c == '=')
                    set_private_mode(h, 66, true);
                else if (c == '>')
                    set_private_mode(h, 66, false);
                seq.clear();
                if (c == '\x1b')
                    seq = c;
            }
            continue;
        }
        // A byte from 0x40 to 0x7E ends a CSI sequence. substr(2) removes ESC [ from the body. The
        // pending text is cleared and libvterm is fed up to and including this byte before
        // handle_csi runs, since handle_csi may read the cursor or write to libvterm itself.
        if (c >= 0x40 && c <= 0x7E) {
            std::string body = seq.substr(2) + c;
            seq.clear();
            vterm_input_write(h.vterm, bytes + fed, i + 1 - fed);
            fed = i + 1;
            handle_csi(h, body);
        } else if (static_cast<unsigned char>(c) < 0x20 || seq.size() > 64) {
            // A control inside a sequence, or a runaway one: start over.
            seq.clear();
            if (c == '\x1b')
                seq = c;
        } else {
            seq += c;
        }
    }
    if (fed < length)
        vterm_input_write(h.vterm, bytes + fed, length - fed);
}

// Notes the child's end if it has ended (without waiting).
void check_child(Harness& h) {
    // Once the end is recorded the child is not waited for again. Its pid has been given back to
    // the system by then and may belong to another process.
    if (h.exited || h.pid <= 0)
        return;
    int status = 0;
    struct rusage usage = {};
    pid_t r;
    do {
        // wait4 is used for the resource usage it returns along with the status, from which the
        // peak memory size is taken.
        r = wait4(h.pid, &status, WNOHANG, &usage);
    } while (r < 0 && errno == EINTR);
    if (r == h.pid) {
        h.exited = true;
        h.max_rss_kb = usage.ru_maxrss;
        // This is the moment the end was noticed, on the steady clock, so it compares only with
        // other readings of that clock and not with the time of day.
        h.exited_at_us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                .count();
        // Death by a signal is told as a shell tells it: SIGKILL, which is 9, gives 137.
        h.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (r < 0) {
        h.exited = true; // not ours any more (reaped elsewhere)
    }
}

// Reads whatever is there now without waiting; returns the number of bytes.
size_t read_available(Harness& h) {
    if (h.master_fd < 0)
        return 0;
    size_t total = 0;
    char buffer[65536];
    for (;;) {
        // The master is non-blocking, so the loop ends with EAGAIN once the pty is drained. Each
        // chunk is fed before the next read, so an answer to a query can go out while more output
        // is still waiting.
        ssize_t n = read(h.master_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        feed_output(h, buffer, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
    }
    return total;
}

// Pumps output until the time has passed, whatever arrives.
void pump_for(Harness& h, int ms) {
    // harness_pump returns as soon as something arrives, so it is called again with the time that
    // is left. After the child's end the loop still runs its full time.
    Clock::time_point start = Clock::now();
    for (long long left = ms; left > 0; left = ms - elapsed_ms(start))
        harness_pump(h, static_cast<int>(left));
}

// The value given for name in env (the last one wins); *found tells whether there was one.
std::string env_value(const std::vector<std::pair<std::string, std::string>>& env,
                      const std::string& name, bool* found) {
    *found = false;
    // A name given with an empty value still counts as found, so harness_start does not put its
    // default in that place.
    std::string value;
    for (const auto& [key, val] : env) {
        if (key == name) {
            *found = true;
            value = val;
        }
    }
    return value;
}

// The child's environment: ours, less what is unset or replaced, plus the additions.
std::vector<std::string>
build_environment(const std::vector<std::pair<std::string, std::string>>& env,
                  const std::vector<std::string>& unset) {
    std::vector<std::string> result;
    for (char** item = environ; item && *item; item++) {
        std::string entry = *item;
        // An entry without '=' is taken as a name in full, since substr then runs to the end of
        // the text.
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& [key, val] : env)
            drop = drop || key == name;
        // unset touches only what is inherited. A name that is both unset and given in env ends up
        // with the value from env.
        for (const std::string& key : unset)
            drop = drop || key == name;
        if (!drop)
            result.push_back(entry);
    }
    for (const auto& [key, val] : env) {
        // The last of several settings of one name wins.
        bool later = false;
        // The '=' is part of the comparison, so HOME does not match an entry such as HOMEDIR=/x.
        // Inherited entries of this name are already gone, so a match comes from an earlier item
        // of env and is overwritten in place, leaving one entry for the name.
        for (const std::string& entry : result)
            later = later || entry.compare(0, key.size() + 1, key + "=") == 0;
        if (later) {
            for (std::string& entry : result) {
                if (entry.compare(0, key.size() + 1, key + "=") == 0)
                    entry = key + "=" + val;
            }
        } else {
            result.push_back(key + "=" + val);
        }
    }
    return result;
}

// A null-terminated array of pointers into strings, for exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    // The pointers lead into the strings themselves, so the given vector must outlive the exec and
    // must not be changed or grown after this call.
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// In the child after fork: default signal handling, nothing blocked.
void reset_signals() {
    // Blocked and ignored signals survive exec, so without this the program would inherit whatever
    // the test runner had set. SIGKILL and SIGSTOP are left out because their handling cannot be
    // changed.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; sig++) {
        if (sig != SIGKILL && sig != SIGSTOP)
            signal(sig, SIG_DFL);
    }
}

// In the child: reports errno through the close-on-exec pipe and ends.
[[noreturn]] void child_fail(int report_fd) {
    // errno is copied first, as the write may change it. A write this small goes into a pipe in
    // one piece, so read_exec_report gets the whole number or nothing.
    int code = errno;
    ssize_t ignored = write(report_fd, &code, sizeof code);
    (void)ignored;
    // _exit, not exit: the fork copied the test process's exit handlers and unwritten stdio
    // buffers, and those must not run or be flushed a second time.
    _exit(127);
}

// In the child after setsid with the pty as fds 0 to 2: the session leader of a pretend
// job-control shell. Starts the program in a group of its own as the terminal's
// foreground, waits for it and ends with its exit code (128 + signal when killed).
// Returns only in the program's process.
void become_job(int report_fd) {
    pid_t program = fork();
    if (program < 0)
        child_fail(report_fd);
    if (program == 0) {
        // The leader makes the same call on its side. Whichever process runs first, the group
        // exists before either goes on, and so before the foreground is given to it.
        setpgid(0, 0);
        // Taking the foreground from a background group raises SIGTTOU unless ignored.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        // Put back before the exec, since an ignored signal would stay ignored in the program.
        signal(SIGTTOU, SIG_DFL);
        return;
    }
    setpgid(program, program);
    // read_exec_report returns when the last write end is closed. If the leader kept its copy,
    // harness_start would wait until the program itself ended.
    close(report_fd); // the program's copy tells of its exec
    // As a shell does: the terminal's signals are the job's business.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
        signal(sig, SIG_IGN);
    int status = 0;
    pid_t r;
    do {
        // Without WUNTRACED this returns for the program's end and not for a stop, so the leader
        // stays while the program is suspended.
        r = waitpid(program, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != program)
        _exit(127);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Opens a pty pair, both ends close-on-exec, the master non-blocking.
// Writes config_home/qz/qz.ini with the paths and shell settings (those not empty) where no
// such file is there. A config_home the test names is written into only where it exists (a
// directory made here would show in the test's listings); the temporary HOME's is made
// (own_home).
bool write_default_settings(const std::string& config_home, const std::string& paths,
                            const std::string& shell, const std::string& trash, bool own_home) {
    // No absolute directory means nothing is written, which is not an error. The same holds below
    // for a settings file that is already there: it is left as it is.
    if (config_home.empty() || config_home[0] != '/')
        return true;
    const std::string file = config_home + "/qz/qz.ini";
    if (access(file.c_str(), F_OK) == 0 || (!own_home && access(config_home.c_str(), F_OK) != 0))
        return true;
    // Makes the parents one after another. Starting at 1 skips the root: for /tmp/a/qz/qz.ini it
    // makes /tmp, /tmp/a and /tmp/a/qz, and stops since no slash follows the file's name. A
    // directory that exists is no failure.
    for (size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
        if (mkdir(file.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // O_EXCL makes the open fail rather than write into a file that appeared since the check
    // above.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string line;
    if (!paths.empty())
        line += "paths=" + paths + "\n";
    if (!shell.empty())
        line += "shell=" + shell + "\n";
    if (!trash.empty())
        line += "trash=" + trash + "\n";
    bool written = write_all(fd, line.data(), line.size());
    close(fd);
    return written;
}

// On failure the error text is set and the master is closed again. The text is built before
// close_fd, which may change errno. O_NOCTTY keeps the pty from becoming the test process's own
// controlling terminal.
bool open_pty(int* master, int* slave, std::string* error) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) {
        *error = std::string("posix_openpt: ") + std::strerror(errno);
        close_fd(master);
        return false;
    }
    char name[128];
    if (ptsname_r(*master, name, sizeof name) != 0) {
        *error = std::string("ptsname: ") + std::strerror(errno);
        close_fd(master);
        return false;
    }
    do {
        *slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (*slave < 0 && errno == EINTR);
    if (*slave < 0) {
        *error = std::string("open slave: ") + std::strerror(errno);
        close_fd(master);
        return false;
    }
    // Only the master gets the flag. The slave is a separate open file, so the program finds its
    // terminal in ordinary blocking mode.
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    return true;
}

// Reads the child's exec report: 0 when exec succeeded, else the child's errno.
int read_exec_report(int fd) {
    // A successful exec closes the child's write end, and the read then returns 0 bytes, which
    // means success. The caller must have closed its own copy of the write end first, or this read
    // would not return.
    int code = 0;
    ssize_t n;
    do {
        n = read(fd, &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof code) ? code : 0;
}

} // namespace

Harness::~Harness() {
    // A test that returns early or fails midway thus leaves no child, descriptors or temporary
    // home behind.
    harness_stop(*this);
}

std::string harness_qz_binary() {
#ifdef QZ_BINARY
    return QZ_BINARY;
#else
    // A name without a slash makes execvp search PATH.
    return "qz";
#endif
}

// Returns true as soon as the exec has succeeded, when the screen may still be empty, so a wait
// has to follow. On failure h.error tells why, and what was set up by then stays until
// harness_stop, which the next start or the destructor calls.
bool harness_start(Harness& h, const HarnessOptions& options) {
    // Ending the earlier run first lets one Harness be started again. It also clears home_dir,
    // which the choice of the config directory below depends on.
    harness_stop(h);
    h.exited = false;
    h.exit_code = -1;
    h.max_rss_kb = 0;
    h.exited_at_us = 0;
    h.cursor_visible = true;
    h.cursor_shape = HARNESS_CURSOR_BLOCK;
    h.cursor_blink = true;
    h.cursor_keys_application = false;
    h.keypad_application = false;
    h.bracketed_paste = false;
    h.kitty_flags.clear();
    h.private_modes.clear();
    h.saved_modes.clear();
    // Done after the flags and the map were reset, since the given modes would be wiped out
    // otherwise.
    for (const auto& [mode, on] : options.private_modes)
        set_private_mode(h, mode, on);
    h.modify_other_keys = options.modify_other_keys;
    h.modify_other_keys_initial = options.modify_other_keys;
    h.output.clear();
    h.extra_styles = 0;
    h.scrollback.clear();
    h.pending_sequence.clear();
    h.error.clear();
    h.cols = options.cols > 0 ? options.cols : 80;
    h.rows = options.rows > 0 ? options.rows : 25;
    h.answers = options.answers;
    h.key_pause_ms = options.key_pause_ms;

    std::vector<std::pair<std::string, std::string>> env;
    bool found = false;
    // env collects defaults just for names the test did not give; the test's own settings are
    // appended further down.
    env_value(options.env, "TERM", &found);
    if (!found)
        env.emplace_back("TERM", "xterm-256color");
    std::string home = env_value(options.env, "HOME", &found);
    if (!found) {
        TempTree made;
        if (!tree_make_root(made)) {
            h.error = std::string("mkdtemp: ") + std::strerror(errno);
            return false;
        }
        h.home_dir = made.root;
        made.root.clear(); // the harness removes it, not the record
        home = h.home_dir;
        env.emplace_back("HOME", home);
    }
    std::string config_home = env_value(options.env, "XDG_CONFIG_HOME", &found);
    // True when the config directory lies in the temporary home made by this very start. Only then
    // may write_default_settings create it.
    const bool own_config = !found && !h.home_dir.empty();
    if (!found) {
        config_home = home + "/.config";
        env.emplace_back("XDG_CONFIG_HOME", config_home);
    }
    // Written before the fork, so the program finds its settings when it starts.
    if ((!options.paths.empty() || !options.shell.empty() || !options.trash.empty()) &&
        !write_default_settings(config_home, options.paths, options.shell, options.trash,
                                own_config)) {
        h.error = "cannot write qz.ini under " + config_home + ": " + std::strerror(errno);
        return false;
    }
    env_value(options.env, "XDG_STATE_HOME", &found);
    if (!found)
        env.emplace_back("XDG_STATE_HOME", home + "/.local/state");
    // escdelay_ms must be what the program will really use, because harness_press waits that long
    // after a lone Esc. A negative option means not given, and ESCDELAY in the test's env beats
    // the option, just as it does in the child's environment.
    h.escdelay_ms = 25;
    if (options.escdelay_ms >= 0) {
        h.escdelay_ms = options.escdelay_ms;
        env.emplace_back("ESCDELAY", std::to_string(options.escdelay_ms));
    }
    std::string given_delay = env_value(options.env, "ESCDELAY", &found);
    if (found)
        h.escdelay_ms = std::atoi(given_delay.c_str());
    // Appended after the defaults because build_environment lets the last setting of a name win.
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<std::string> unset = options.env_unset;
    unset.push_back("COLUMNS"); // the size comes from the pty, as in a real terminal
    unset.push_back("LINES");
    std::vector<std::string> env_strings = build_environment(env, unset);
    std::vector<char*> envp = pointers(env_strings);

    std::vector<std::string> arg_strings;
    arg_strings.push_back(options.program.empty() ? harness_qz_binary() : options.program);
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv = pointers(arg_strings);

    if (!open_pty(&h.master_fd, &h.slave_fd, &h.error))
        return false;
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(h.cols);
    size.ws_row = static_cast<unsigned short>(h.rows);
    // Set before the fork, so the program's first question about the size already gets the right
    // answer.
    ioctl(h.slave_fd, TIOCSWINSZ, &size);
    // A terminal emulator of today starts its pty with UTF-8 input handling on.
    struct termios settings;
    if (tcgetattr(h.slave_fd, &settings) == 0) {
        settings.c_iflag |= IUTF8;
        if (options.adjust_termios)
            options.adjust_termios(settings);
        tcsetattr(h.slave_fd, TCSANOW, &settings);
    }
    // Read after the adjustments, so this is the state the program starts from and the one to
    // compare with after its end.
    tcgetattr(h.slave_fd, &h.termios_before);

    // libvterm takes the rows first, then the columns.
    h.vterm = vterm_new(h.rows, h.cols);
    vterm_set_utf8(h.vterm, 1);
    vterm_output_set_callback(h.vterm, drop_vterm_output, nullptr);
    h.screen = vterm_obtain_screen(h.vterm);
    vterm_screen_set_callbacks(h.screen, &screen_callbacks, &h);
    // Keeps bold from turning colours 0 to 7 into their bright forms, so harness_cell reports the
    // colour as it was sent, with bold told separately.
    vterm_state_set_bold_highbright(vterm_obtain_state(h.vterm), 0);
    // The reset comes after the callbacks are set, so the cursor properties it sets reach the
    // Harness as well.
    vterm_screen_reset(h.screen, 1);

    int report[2];
    // Close-on-exec is what makes the report work: a successful exec closes the write end without
    // a word, and a failed one leaves it open for child_fail.
    if (pipe2(report, O_CLOEXEC) != 0) {
        h.error = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    const char* dir = options.cwd.empty() ? nullptr : options.cwd.c_str();
    pid_t pid = fork();
    if (pid < 0) {
        h.error = std::string("fork: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        reset_signals();
        // The new session has no controlling terminal yet, which TIOCSCTTY requires. The order of
        // these two calls therefore matters.
        if (setsid() < 0 || ioctl(h.slave_fd, TIOCSCTTY, 0) != 0)
            child_fail(report[1]);
        // The copies made by dup2 do not carry close-on-exec, so descriptors 0 to 2 survive the
        // exec while the pty's original descriptors are closed by it.
        if (dup2(h.slave_fd, 0) < 0 || dup2(h.slave_fd, 1) < 0 || dup2(h.slave_fd, 2) < 0)
            child_fail(report[1]);
        if (dir != nullptr && chdir(dir) != 0)
            child_fail(report[1]);
        if (options.as_job)
            become_job(report[1]);
        // execvp uses environ for the program and also looks up PATH there, so a PATH given by the
        // test decides where the program is found.
        environ = envp.data();
        execvp(argv[0], argv.data());
        child_fail(report[1]);
    }
    // The parent's write end must go before the read below, which otherwise would wait for itself.
    close(report[1]);
    int code = read_exec_report(report[0]);
    close(report[0]);
    h.pid = pid;
    h.program = pid;
    if (options.as_job) {
        // The program took the foreground before its exec was reported.
        pid_t group = tcgetpgrp(h.master_fd);
        // In job mode pid is the session leader and program is the job itself, which is the one
        // that harness_signal and harness_stopped are about. Without a job both are the same
        // process.
        if (group > 0)
            h.program = group;
    }
    // Where the kernel does not offer this call the result is negative, and harness_pump falls
    // back to short polls.
    h.pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (h.pid_fd >= 0)
        fcntl(h.pid_fd, F_SETFD, FD_CLOEXEC);
    if (code != 0) {
        h.error = "cannot start " + arg_strings[0] + ": " + std::strerror(code);
        // The child ends at once after its report; this reaps it, so its exit code is recorded.
        harness_wait_for_exit(h, 5000);
        return false;
    }
    return true;
}

void harness_stop(Harness& h) {
    if (h.pid > 0) {
        // A child that has already ended, unnoticed so far, keeps its real exit code and memory
        // figure this way instead of being recorded as killed.
        check_child(h);
        if (!h.exited) {
            // In job mode the program is a process of its own; killing just the leader would not
            // end it.
            if (h.program != h.pid && h.program > 0)
                kill(h.program, SIGKILL);
            kill(h.pid, SIGKILL);
            int status;
            // SIGKILL cannot be held off, so this plain wait is enough and leaves no zombie.
            while (waitpid(h.pid, &status, 0) < 0 && errno == EINTR) {
            }
            h.exited = true;
            h.exit_code = 128 + SIGKILL;
        }
        h.pid = -1;
        h.program = -1;
    }
    close_fd(&h.master_fd);
    close_fd(&h.slave_fd);
    close_fd(&h.pid_fd);
    // vterm_free frees the screen along with the vterm, so h.screen is merely set to null.
    if (h.vterm != nullptr)
        vterm_free(h.vterm);
    h.vterm = nullptr;
    h.screen = nullptr;
    // Removed after the child is gone, so it is no longer writing there.
    if (!h.home_dir.empty())
        tree_remove(h.home_dir);
    h.home_dir.clear();
}

// Waits until output has arrived, the child has ended or the time is up, whichever comes first,
// and returns the number of bytes read. With a timeout of 0 it takes what is there and returns.
size_t harness_pump(Harness& h, int timeout_ms) {
    bool was_running = !h.exited;
    // The pidfd wakes the poll when the child ends; without one, short slices notice it.
    struct pollfd items[2] = {{h.master_fd, POLLIN, 0}, {h.exited ? -1 : h.pid_fd, POLLIN, 0}};
    // A negative timeout becomes 0, as poll would take it for waiting without end. poll passes
    // over entries with a negative descriptor, so the same array serves with the master closed or
    // without a pidfd.
    int slice = timeout_ms < 0 ? 0 : items[1].fd >= 0 ? timeout_ms : std::min(timeout_ms, 20);
    Clock::time_point start = Clock::now();
    size_t total = 0;
    for (;;) {
        int r = poll(items, 2, slice);
        if (r > 0 && (items[0].revents & POLLIN))
            total += read_available(h);
        // The child is checked after the read. What it wrote between that read and its end is
        // picked up by the drain below.
        check_child(h);
        if (h.exited)
            items[1].fd = -1;
        long long left = timeout_ms - elapsed_ms(start);
        if (total > 0 || h.exited || left <= 0)
            break;
        // With a pidfd the rest of the time can be spent in one poll. Without it the slice stays
        // at 20 ms or less, so the child's end is noticed soon.
        if (items[1].fd >= 0)
            slice = static_cast<int>(left);
    }
    if (was_running && h.exited) {
        // A read that finds nothing waits for the pty's pending work, so what the child
        // wrote before its end is all there; the short poll is for safety only.
        total += read_available(h);
        struct pollfd again = {h.master_fd, POLLIN, 0};
        if (h.master_fd >= 0 && poll(&again, 1, 2) > 0)
            total += read_available(h);
    }
    return total;
}

bool harness_send(Harness& h, const std::string& bytes) {
    if (h.master_fd < 0)
        return false;
    // The pty's input queue is full while the program does not read: keep reading its
    // output meanwhile (it may be blocked writing), and give up after the usual timeout.
    Clock::time_point start = Clock::now();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(h.master_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The limit runs from the start of the call, not from the last progress.
            if (elapsed_ms(start) > HARNESS_TIMEOUT_MS)
                return false;
            harness_pump(h, 5);
        } else {
            return false;
        }
    }
    return true;
}

std::string harness_key_bytes(const Harness& h, const std::string& name) {
    bool ctrl = false, alt = false, shift = false;
    std::string key = name;
    for (;;) {
        // The length must exceed the prefix, so a key remains after it is removed: "Ctrl--" is
        // Ctrl with "-". The loop takes the prefixes in any order.
        if (key.size() > 5 && key.compare(0, 5, "Ctrl-") == 0) {
            ctrl = true;
            key.erase(0, 5);
        } else if (key.size() > 4 && key.compare(0, 4, "Alt-") == 0) {
            alt = true;
            key.erase(0, 4);
        } else if (key.size() > 6 && key.compare(0, 6, "Shift-") == 0) {
            shift = true;
            key.erase(0, 6);
        } else {
            break;
        }
    }
    // xterm's number: 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl. Ctrl-Shift gives 1 + 1 + 4 =
    // 6, so Ctrl-Shift-Up is ESC [1;6A.
    int modifier = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
    std::string m = std::to_string(modifier);
    std::string esc = "\x1b";
    // kitty once the program pushed "disambiguate" (flag 1): Esc and the modified text
    // keys come as CSI code;mods u, F1 to F4 as CSI P to S (keys.md, section 3).
    bool kitty = h.answers == HARNESS_ANSWER_KITTY && !h.kitty_flags.empty() &&
                 (h.kitty_flags.back() & 1) != 0;
    auto csi_u = [&](int code) {
        return esc + "[" + std::to_string(code) + (modifier > 1 ? ";" + m : "") + "u";
    };

    // Cursor keys: CSI or SS3 in application cursor mode; modified always CSI 1;m X.
    static const struct {
        const char* name;
        char final;
    } cursor_keys[] = {{"Up", 'A'},   {"Down", 'B'}, {"Right", 'C'},
                       {"Left", 'D'}, {"Home", 'H'}, {"End", 'F'}};
    for (const auto& k : cursor_keys) {
        if (key == k.name) {
            if (modifier > 1)
                return esc + "[1;" + m + k.final;
            return esc + (h.cursor_keys_application ? "O" : "[") + k.final;
        }
    }
    static const struct {
        const char* name;
        char final;
    } ss3_keys[] = {{"F1", 'P'}, {"F2", 'Q'}, {"F3", 'R'}, {"F4", 'S'}};
    for (const auto& k : ss3_keys) {
        if (key == k.name) {
            // Plain F1 is ESC O P, Shift-F1 is ESC [1;2P. Application cursor mode has no effect on
            // these keys.
            if (modifier > 1)
                return esc + "[1;" + m + k.final;
            return esc + (kitty ? "[" : "O") + k.final;
        }
    }
    static const struct {
        const char* name;
        int number;
    } tilde_keys[] = {{"Ins", 2}, {"Del", 3}, {"PgUp", 5}, {"PgDn", 6}, {"F5", 15},  {"F6", 17},
                      {"F7", 18}, {"F8", 19}, {"F9", 20},  {"F10", 21}, {"F11", 23}, {"F12", 24}};
    for (const auto& k : tilde_keys) {
        if (key == k.name) {
            // F5 is ESC [15~ and Shift-F5 is ESC [15;2~.
            std::string n = std::to_string(k.number);
            return modifier > 1 ? esc + "[" + n + ";" + m + "~" : esc + "[" + n + "~";
        }
    }
    // The keypad's own keys in application keypad mode, else what Num Lock gives.
    static const struct {
        const char* name;
        char final;
        const char* plain;
    } keypad_keys[] = {{"KP+", 'k', "+"},
                       {"KP-", 'm', "-"},
                       {"KP*", 'j', "*"},
                       {"KP/", 'o', "/"},
                       {"KPEnter", 'M', "\r"}};
    for (const auto& k : keypad_keys) {
        // Modifiers are not looked at here: Ctrl-KP+ sends the same as KP+.
        if (key == k.name)
            return h.keypad_application ? esc + "O" + k.final : std::string(k.plain);
    }
    std::string prefix = alt ? esc : "";
    if (kitty) {
        if (key == "Esc")
            return csi_u(27);
        if (key == "BTab")
            return esc + "[9;2u";
        // Plain Enter, Tab, Backspace and Space are not caught here and keep their old single
        // bytes below, in kitty mode too.
        if (modifier > 1) {
            static const struct {
                const char* name;
                int code;
            } text_keys[] = {{"Enter", 13}, {"Tab", 9}, {"Backspace", 127}, {"Space", 32}};
            for (const auto& k : text_keys) {
                if (key == k.name)
                    return csi_u(k.code);
            }
            // Shift alone does not count, so a shifted letter is sent as plain text. The code is
            // that of the lower-case letter: Ctrl-c and Ctrl-C both give ESC [99;5u.
            if (key.size() == 1 && key[0] > ' ' && key[0] < 127 && (ctrl || alt)) {
                char c = key[0];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                return csi_u(c);
            }
        }
    }
    if (key == "Enter") {
        // Ctrl-Enter gives ESC [27;5;13~, since a carriage return alone could not show the
        // modifier.
        if (ctrl || shift) // xterm's modifyOtherKeys 1 form
            return esc + "[27;" + std::to_string(modifier) + ";13~";
        return prefix + "\r";
    }
    if (key == "Esc")
        return prefix + esc;
    if (key == "Tab")
        return shift ? esc + "[Z" : prefix + "\t";
    if (key == "BTab")
        return esc + "[Z";
    if (key == "Backspace")
        return prefix + (ctrl ? "\x08" : "\x7f");
    // Space then takes the single-character path, so Alt-Space becomes ESC and a blank, and
    // Ctrl-Space a NUL byte.
    if (key == "Space")
        key = " ";
    // A single character, ASCII or one UTF-8 sequence.
    unsigned char first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    // The first byte tells how long the character must be. An unknown name such as "Foo" needs 1
    // byte but has 3, so it gives the empty result that harness_press reports as failure.
    size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    if (key.empty() || key.size() != length)
        return "";
    char c = key[0];
    if (length == 1) {
        if (shift && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (ctrl) {
            // Ctrl keeps the low five bits of a letter: c is 0x63 and gives 3. '[' gives 0x5B -
            // 0x40 = 0x1B, the same byte as Esc. Characters without a control code give nothing.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                c = static_cast<char>((c & 0x1F));
            else if (c == ' ' || c == '@' || c == '2')
                c = 0;
            else if (c >= '[' && c <= '_')
                c = static_cast<char>(c - '@');
            else if (c == '?')
                c = 0x7F;
            else
                return "";
        }
        // The count form of the constructor keeps a NUL byte, which a C string would lose.
        return prefix + std::string(1, c);
    }
    return ctrl ? "" : prefix + key;
}

bool harness_press(Harness& h, const std::string& name) {
    std::string bytes = harness_key_bytes(h, name);
    if (bytes.empty() && name != "Ctrl-Space" && name != "Ctrl-@")
        return false;
    if (bytes.empty())
        bytes.assign(1, '\0');
    if (!harness_send(h, bytes))
        return false;
    if (bytes == "\x1b") {
        // A lone Esc counts as Esc only once the program's wait for more bytes has run out.
        pump_for(h, 10);
        // The program starts its own wait when it reads the Esc, so the delay is counted from the
        // moment the input queue is empty, with 50 ms to spare. In kitty mode Esc is sent as a
        // longer sequence and this branch is not taken.
        harness_wait_input_read(h);
        pump_for(h, h.escdelay_ms + 50);
    }
    if (h.key_pause_ms > 0)
        pump_for(h, h.key_pause_ms);
    return true;
}

bool harness_keys(Harness& h, const std::vector<std::string>& names) {
    // Stops at the first key that cannot be sent; the keys before it have reached the program
    // already.
    for (const std::string& name : names) {
        if (!harness_press(h, name))
            return false;
    }
    return true;
}

bool harness_type(Harness& h, const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char first = static_cast<unsigned char>(text[i]);
        // Sends whole UTF-8 characters, so the pause between keys does not fall inside one. Key
        // names mean nothing here: "Enter" is typed as five letters.
        size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        if (!harness_send(h, text.substr(i, length)))
            return false;
        if (h.key_pause_ms > 0)
            pump_for(h, h.key_pause_ms);
        i += length;
    }
    return true;
}

std::string harness_paste_bytes(const Harness& h, const std::string& text) {
    // Bracketed only while the program has mode 2004 on, so output that turns it on must have been
    // pumped before a test pastes.
    if (!h.bracketed_paste)
        return text;
    return "\x1b[200~" + text + "\x1b[201~";
}

bool harness_paste(Harness& h, const std::string& text) {
    return harness_send(h, harness_paste_bytes(h, text));
}

namespace {

// One mouse report as a terminal writes it: the SGR form where mode 1006 is on, else X10
// (a cell past 223 cannot be told there, and nothing is sent for it).
std::string mouse_report(const Harness& h, int code, int col, int row, bool release) {
    // For column 4 and row 2 a left press in the SGR form is ESC [<0;5;3M, and the release ends in
    // m.
    const auto sgr = h.private_modes.find(1006);
    if (sgr != h.private_modes.end() && sgr->second)
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string(col + 1) + ";" +
               std::to_string(row + 1) + (release ? "m" : "M");
    if (col < 0 || row < 0 || col > 222 || row > 222)
        return "";
    std::string report = "\x1b[M";
    // The old form has one byte for each value: column 4 is sent as 33 + 4 = 37, and column 222 as
    // 255, the largest a byte holds. A release is code 3, whichever button it was.
    report += static_cast<char>(32 + (release ? 3 : code));
    report += static_cast<char>(33 + col);
    report += static_cast<char>(33 + row);
    return report;
}

} // namespace

std::string harness_mouse_bytes(const Harness& h, const std::string& button, int col, int row,
                                bool anyway) {
    // A terminal reports no mouse until the program asks with mode 1000; anyway sends the bytes
    // regardless.
    const auto reports = h.private_modes.find(1000);
    if (!anyway && (reports == h.private_modes.end() || !reports->second))
        return "";
    std::string name = button;
    int mods = 0;
    // The prefixes are taken in this order only, unlike in harness_key_bytes. "Shift-Ctrl-left"
    // works, while "Ctrl-Shift-left" leaves "Shift-left", which is no button, and gives nothing.
    for (const auto& [prefix, bit] :
         {std::pair<std::string, int>{"Shift-", 4}, {"Alt-", 8}, {"Ctrl-", 16}}) {
        if (name.rfind(prefix, 0) == 0) {
            mods |= bit;
            name.erase(0, prefix.size());
        }
    }
    static const std::map<std::string, int> codes = {
        {"left", 0}, {"middle", 1}, {"right", 2}, {"wheel-up", 64}, {"wheel-down", 65}};
    const auto found = codes.find(name);
    if (found == codes.end())
        return "";
    // The modifiers are bits beside the button's number: Ctrl-left is 0 | 16 = 16 and
    // Ctrl-wheel-up is 64 | 16 = 80.
    const int code = found->second | mods;
    if (found->second >= 64)
        return mouse_report(h, code, col, row, false); // the wheel is never released
    const std::string press = mouse_report(h, code, col, row, false);
    return press.empty() ? "" : press + mouse_report(h, code, col, row, true);
}

bool harness_click(Harness& h, const std::string& button, int col, int row) {
    // Nothing to send counts as failure, so a click while the program has the mouse off is
    // reported as false.
    const std::string bytes = harness_mouse_bytes(h, button, col, row);
    return !bytes.empty() && harness_send(h, bytes);
}

HarnessCell harness_cell(const Harness& h, int col, int row) {
    HarnessCell result;
    // A position outside the screen, or a harness without one, reads as a blank, so callers may
    // run past the edge.
    result.text = " ";
    if (h.screen == nullptr || col < 0 || row < 0 || col >= h.cols || row >= h.rows)
        return result;
    VTermScreenCell cell;
    VTermPos pos = {row, col};
    if (!vterm_screen_get_cell(h.screen, pos, &cell))
        return result;
    int fg = cell_colour(cell.fg, true);
    int bg = cell_colour(cell.bg, false);
    result.reverse = cell.attrs.reverse != 0;
    // attr is what the eye sees, so reversed colours are swapped, with reverse still telling that
    // they were.
    if (result.reverse)
        std::swap(fg, bg);
    // The background goes into the high four bits and the text colour into the low four: light
    // grey 7 on blue 1 is 0x17.
    result.attr = static_cast<uint8_t>((bg << 4) | fg);
    result.bold = cell.attrs.bold != 0;
    result.pen = terminal_pen_text(cell);
    result.wide = cell.width == 2;
    // The right half of a wide character is known by its left neighbour. Its text is empty rather
    // than a blank, so joining the cells of a row gives the character once. The colours found
    // above are kept.
    if (col > 0) {
        VTermScreenCell left;
        VTermPos left_pos = {row, col - 1};
        if (vterm_screen_get_cell(h.screen, left_pos, &left) && left.width == 2) {
            result.wide_tail = true;
            result.ch = 0;
            result.text.clear();
            return result;
        }
    }
    if (cell.chars[0] == 0 || cell.chars[0] == static_cast<uint32_t>(-1))
        return result;
    result.ch = cell.chars[0];
    result.text.clear();
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; i++)
        append_utf8(&result.text, cell.chars[i]);
    return result;
}

uint8_t harness_pen_attr(const Harness& h) {
    // These are the colours the next character would be written in, made up as in harness_cell so
    // that the two can be compared.
    if (h.vterm == nullptr)
        return 7;
    VTermState* state = vterm_obtain_state(h.vterm);
    VTermValue fg, bg, reverse;
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
    vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &reverse);
    int fore = cell_colour(fg.color, true);
    int back = cell_colour(bg.color, false);
    if (reverse.boolean)
        std::swap(fore, back);
    return static_cast<uint8_t>((back << 4) | fore);
}

uint8_t harness_attr(const Harness& h, int col, int row) {
    return harness_cell(h, col, row).attr;
}

std::string harness_text_at(const Harness& h, int col, int row, int count) {
    std::string text;
    // count is in columns, not characters: a wide character fills two columns and adds its text
    // once.
    for (int i = 0; i < count; i++)
        text += harness_cell(h, col + i, row).text;
    return text;
}

std::string harness_row_text(const Harness& h, int row) {
    std::string text = harness_text_at(h, 0, row, h.cols);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string harness_screen_text(const Harness& h) {
    std::string text;
    for (int row = 0; row < h.rows; row++) {
        text += harness_row_text(h, row);
        text += '\n';
    }
    return text;
}

std::string harness_screen_dump(const Harness& h) {
    int col = 0, row = 0;
    harness_cursor(h, &col, &row);
    std::string text = "screen " + std::to_string(h.cols) + "x" + std::to_string(h.rows) +
                       ", cursor at col " + std::to_string(col) + " row " + std::to_string(row) +
                       (h.cursor_visible ? " (visible)" : " (hidden)") + "\n";
    char number[16];
    for (int r = 0; r < h.rows; r++) {
        // Rows are numbered from 0, as the functions here take them.
        std::snprintf(number, sizeof number, "%2d|", r);
        text += number + harness_row_text(h, r) + "\n";
    }
    return text;
}

void harness_cursor(const Harness& h, int* col, int* row) {
    VTermPos pos = {0, 0};
    if (h.vterm != nullptr)
        vterm_state_get_cursorpos(vterm_obtain_state(h.vterm), &pos);
    *col = pos.col;
    *row = pos.row;
}

bool harness_find_text(const Harness& h, const std::string& text, int row, int* found_col,
                       int* found_row) {
    // A negative row means the whole screen. The text must lie within one row, and a row past the
    // last one finds nothing.
    int first = row < 0 ? 0 : row;
    int last = row < 0 ? h.rows - 1 : row;
    for (int r = first; r <= last && r < h.rows; r++) {
        // Build the row cell by cell, remembering where each cell's text starts.
        std::string line;
        // find gives a place in bytes, which is not a column. With "é" in column 0 starts begins
        // 0, 2, 3, so a match at byte 2 is in column 1. The walk below takes the last column that
        // starts at or before the match, and so passes over the empty right half of a wide
        // character.
        std::vector<size_t> starts;
        for (int c = 0; c < h.cols; c++) {
            starts.push_back(line.size());
            line += harness_cell(h, c, r).text;
        }
        size_t at = line.find(text);
        if (at == std::string::npos)
            continue;
        if (found_col != nullptr) {
            int c = 0;
            while (c + 1 < h.cols && starts[static_cast<size_t>(c) + 1] <= at)
                c++;
            *found_col = c;
        }
        if (found_row != nullptr)
            *found_row = r;
        return true;
    }
    return false;
}

bool harness_wait_until(Harness& h, const std::function<bool(const Harness&)>& condition,
                        int timeout_ms) {
    Clock::time_point start = Clock::now();
    for (;;) {
        // Tested before pumping, so a condition that holds already returns at once, and a timeout
        // of 0 still gets one look. Text left from before a key press can satisfy it as well.
        if (condition(h))
            return true;
        long long left = timeout_ms - elapsed_ms(start);
        if (left <= 0)
            return false;
        if (h.exited) {
            // Nothing more can come; one last look after the final drain.
            harness_pump(h, 0);
            return condition(h);
        }
        // Slices of at most 100 ms let a condition be tested again even when no output comes, as
        // one on the input queue needs.
        harness_pump(h, static_cast<int>(std::min<long long>(left, 100)));
    }
}

bool harness_wait_for_text(Harness& h, int row, const std::string& text, int timeout_ms) {
    return harness_wait_until(
        h, [&](const Harness& s) { return harness_find_text(s, text, row); }, timeout_ms);
}

int harness_wait_for_exit(Harness& h, int timeout_ms) {
    Clock::time_point start = Clock::now();
    // Returns -1 when the time runs out. Once the end is seen, harness_pump has also drained the
    // last output, so the screen is final.
    while (!h.exited) {
        long long left = timeout_ms - elapsed_ms(start);
        if (left <= 0)
            return -1;
        harness_pump(h, static_cast<int>(std::min<long long>(left, 50)));
    }
    return h.exit_code;
}

bool harness_wait_quiet(Harness& h, int quiet_ms, int timeout_ms) {
    Clock::time_point start = Clock::now();
    // The silence is counted from the call at the earliest, so at least quiet_ms pass even when
    // the program wrote nothing. Any output starts the count anew.
    Clock::time_point last_output = start;
    for (;;) {
        long long quiet = elapsed_ms(last_output);
        if (quiet >= quiet_ms)
            return true;
        if (elapsed_ms(start) >= timeout_ms)
            return false;
        if (harness_pump(h, static_cast<int>(quiet_ms - quiet)) > 0)
            last_output = Clock::now();
    }
}

int harness_input_pending(const Harness& h) {
    int pending = 0;
    // Asks the slave end how many sent bytes the program has not read yet. If that cannot be
    // asked, the answer is 0.
    if (h.slave_fd < 0 || ioctl(h.slave_fd, FIONREAD, &pending) != 0)
        return 0;
    return pending;
}

bool harness_wait_input_read(Harness& h, int timeout_ms) {
    // An ended child counts as done, since it will not read what is left and the wait would run to
    // its timeout.
    return harness_wait_until(
        h, [](const Harness& s) { return s.exited || harness_input_pending(s) == 0; }, timeout_ms);
}

bool harness_first_frame(const Harness& h) {
    // Looks for the two upper corners of a frame 80 columns wide. On a narrower screen column 79
    // reads as a blank, so the result is false.
    return harness_cell(h, 0, 0).text == "\u2554" && harness_cell(h, 79, 0).text == "\u2557";
}

long long harness_start_timed(Harness& h, const HarnessOptions& options,
                              const std::function<bool(const Harness&)>& condition,
                              int timeout_ms) {
    // The time includes the work of harness_start itself. A failed start and a condition not met
    // in time both give -1.
    Clock::time_point start = Clock::now();
    if (!harness_start(h, options) || !harness_wait_until(h, condition, timeout_ms))
        return -1;
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

bool harness_signal(Harness& h, int signal_number) {
    // Notes an end not seen so far, so the signal is not sent to a pid that is no longer ours.
    check_child(h);
    if (h.pid <= 0 || h.exited)
        return false;
    return kill(h.program > 0 ? h.program : h.pid, signal_number) == 0;
}

bool harness_stopped(const Harness& h) {
    if (h.program <= 0 || h.exited)
        return false;
    std::string path = "/proc/" + std::to_string(h.program) + "/stat";
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return false;
    // The state is the third field, so the start of the file is enough, and the zeroed array keeps
    // room for an end mark.
    char line[512] = {};
    size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    // pid (comm) state ...: the name may hold blanks and parentheses; the state follows
    // the last ')'.
    std::string text(line, n);
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'T';
}

void harness_hangup(Harness& h) {
    // Output written so far is taken in first, because it is lost with the master. Closing it
    // hangs up the terminal, and from then on harness_send returns false while harness_pump can
    // still notice the child's end.
    read_available(h);
    close_fd(&h.master_fd);
}

bool harness_resize(Harness& h, int cols, int rows) {
    if (h.master_fd < 0 || cols < 0 || rows < 0)
        return false;
    // What is on its way was written for the old size.
    read_available(h);
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    // Changing the size makes the kernel send SIGWINCH to the terminal's foreground group. The
    // program may redraw from here on, and that output is not read before libvterm has the new
    // size below.
    if (ioctl(h.master_fd, TIOCSWINSZ, &size) != 0)
        return false;
    // A pretend terminal has at least one cell (a pty may tell 0 x 0: no size known).
    h.cols = cols > 0 ? cols : 1;
    h.rows = rows > 0 ? rows : 1;
    vterm_set_size(h.vterm, h.rows, h.cols);
    return true;
}

bool harness_termios(const Harness& h, struct termios* out) {
    // The harness keeps its own slave descriptor open, so the settings can still be read after the
    // program has ended.
    return h.slave_fd >= 0 && tcgetattr(h.slave_fd, out) == 0;
}

namespace {

// One named flag of a termios field; bit may also be a mask of several bits, as CSIZE is.
struct FlagName {
    tcflag_t bit;
    const char* name;
};

void diff_flags(std::string* out, const char* field, tcflag_t before, tcflag_t after,
                const FlagName* names, size_t count) {
    if (before == after)
        return;
    char line[96];
    std::snprintf(line, sizeof line, "%s: %#o -> %#o", field, static_cast<unsigned>(before),
                  static_cast<unsigned>(after));
    *out += line;
    // Turning icrnl off in a field that held nothing else gives "iflag: 0400 -> 0 -icrnl". A mask
    // of several bits is named when all of them changed; otherwise the octal values alone show the
    // difference.
    tcflag_t changed = before ^ after;
    for (size_t i = 0; i < count; i++) {
        if ((changed & names[i].bit) == names[i].bit && names[i].bit != 0) {
            *out += (after & names[i].bit) ? " +" : " -";
            *out += names[i].name;
        }
    }
    *out += "\n";
}

} // namespace

std::string harness_termios_diff(const struct termios& before, const struct termios& after) {
    static const FlagName iflags[] = {{IGNBRK, "ignbrk"},   {BRKINT, "brkint"}, {IGNPAR, "ignpar"},
                                      {PARMRK, "parmrk"},   {INPCK, "inpck"},   {ISTRIP, "istrip"},
                                      {INLCR, "inlcr"},     {IGNCR, "igncr"},   {ICRNL, "icrnl"},
                                      {IXON, "ixon"},       {IXANY, "ixany"},   {IXOFF, "ixoff"},
                                      {IMAXBEL, "imaxbel"}, {IUTF8, "iutf8"}};
    static const FlagName oflags[] = {
        {OPOST, "opost"}, {ONLCR, "onlcr"}, {OCRNL, "ocrnl"}, {ONOCR, "onocr"}, {ONLRET, "onlret"}};
    static const FlagName cflags[] = {{CSIZE, "csize"},   {CSTOPB, "cstopb"}, {CREAD, "cread"},
                                      {PARENB, "parenb"}, {HUPCL, "hupcl"},   {CLOCAL, "clocal"}};
    static const FlagName lflags[] = {{ISIG, "isig"},     {ICANON, "icanon"}, {ECHO, "echo"},
                                      {ECHOE, "echoe"},   {ECHOK, "echok"},   {ECHONL, "echonl"},
                                      {NOFLSH, "noflsh"}, {TOSTOP, "tostop"}, {ECHOCTL, "echoctl"},
                                      {ECHOKE, "echoke"}, {IEXTEN, "iexten"}};
    // The text stays empty when nothing differs, so a test can simply check for that.
    std::string out;
    diff_flags(&out, "iflag", before.c_iflag, after.c_iflag, iflags, std::size(iflags));
    diff_flags(&out, "oflag", before.c_oflag, after.c_oflag, oflags, std::size(oflags));
    diff_flags(&out, "cflag", before.c_cflag, after.c_cflag, cflags, std::size(cflags));
    diff_flags(&out, "lflag", before.c_lflag, after.c_lflag, lflags, std::size(lflags));
    for (int i = 0; i < NCCS; i++) {
        if (before.c_cc[i] != after.c_cc[i]) {
            char line[64];
            std::snprintf(line, sizeof line, "c_cc[%d]: %d -> %d\n", i, before.c_cc[i],
                          after.c_cc[i]);
            out += line;
        }
    }
    if (cfgetispeed(&before) != cfgetispeed(&after) || cfgetospeed(&before) != cfgetospeed(&after))
        out += "speed differs\n";
    return out;
}

PipedResult harness_run_piped(const PipedOptions& options) {
    PipedResult result;
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    int master = -1, slave = -1;
    std::string error;
    // One pty serves stdin and stdout when both are to be terminals. stderr is a pipe in either
    // case, so result.err stays apart from the output.
    bool need_pty = options.stdin_tty || options.stdout_tty;
    // The chain stops at the first failure, and whatever was not opened yet is still -1, which
    // close_fd passes over.
    if ((need_pty && !open_pty(&master, &slave, &error)) ||
        (!options.stdin_tty && pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (!options.stdout_tty && pipe2(out_pipe, O_CLOEXEC) != 0) ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.err = "cannot make pipes: " + error + std::strerror(errno);
        for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0],
                        &err_pipe[1], &master, &slave})
            close_fd(fd);
        return result;
    }
    // The default comes first, so a TERM in the options replaces it.
    std::vector<std::pair<std::string, std::string>> env = {{"TERM", "xterm-256color"}};
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<std::string> env_strings = build_environment(env, {});
    std::vector<char*> envp = pointers(env_strings);
    std::vector<std::string> arg_strings;
    arg_strings.push_back(options.program.empty() ? harness_qz_binary() : options.program);
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv = pointers(arg_strings);
    const char* dir = options.cwd.empty() ? nullptr : options.cwd.c_str();

    pid_t pid = fork();
    if (pid == 0) {
        reset_signals();
        // The new session cuts the child off from the terminal the tests run in, also when no pty
        // is made.
        setsid();
        if (slave >= 0)
            ioctl(slave, TIOCSCTTY, 0);
        dup2(options.stdin_tty ? slave : in_pipe[0], 0);
        dup2(options.stdout_tty ? slave : out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (dir != nullptr && chdir(dir) != 0)
            _exit(127);
        environ = envp.data();
        execvp(argv[0], argv.data());
        // There is no report pipe here: a program that cannot be started shows up as exit code
        // 127.
        _exit(127);
    }
    close_fd(&in_pipe[0]);
    // The parent must not hold the write ends itself, or its reads would not see the end of the
    // output.
    close_fd(&out_pipe[1]);
    close_fd(&err_pipe[1]);
    close_fd(&slave);
    if (pid < 0) {
        result.err = std::string("fork: ") + std::strerror(errno);
        for (int* fd : {&in_pipe[1], &out_pipe[0], &err_pipe[0], &master})
            close_fd(fd);
        return result;
    }
    int input_fd = options.stdin_tty ? master : in_pipe[1];
    if (!options.input.empty()) {
        // A child that ends without reading its input must not end the tests with SIGPIPE.
        sigset_t pipe_signal, old_mask;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // While the signal is blocked, writing to a closed pipe just fails with EPIPE, which ends
        // the loop below.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
        // Non-blocking, so that a child that never reads cannot hold the tests past the
        // timeout: whatever it has not taken by then is dropped.
        fcntl(input_fd, F_SETFL, fcntl(input_fd, F_GETFL) | O_NONBLOCK);
        Clock::time_point writing = Clock::now();
        size_t done = 0;
        while (done < options.input.size() && elapsed_ms(writing) < options.timeout_ms) {
            ssize_t n = write(input_fd, options.input.data() + done, options.input.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno == EAGAIN)
                usleep(1000);
            else if (n < 0 && errno != EINTR)
                break;
        }
        // A failed write leaves SIGPIPE pending. It is taken away here without waiting, since
        // restoring the old mask would otherwise deliver it.
        struct timespec no_wait = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
    // This is the end of input for a child reading from the pipe. With a terminal as stdin nothing
    // is closed here, and the master stays open for reading.
    close_fd(&in_pipe[1]);

    int out_fd = options.stdout_tty ? master : out_pipe[0];
    // The clock starts after the input was written, so the writing and the reading have timeout_ms
    // each.
    Clock::time_point start = Clock::now();
    bool out_open = true, err_open = true, reaped = false;
    int status = 0;
    // Goes on until both outputs are at their end and the child is reaped, since either may come
    // first: output can still lie in a pipe after the child has ended.
    while (out_open || err_open || !reaped) {
        if (!reaped) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                reaped = true;
                result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        if (elapsed_ms(start) > options.timeout_ms) {
            if (!reaped) {
                kill(pid, SIGKILL);
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                // -1 marks a run that was cut off; the output read up to then is kept in the
                // result.
                result.exit_code = -1;
            }
            break;
        }
        struct pollfd items[2] = {{out_open ? out_fd : -1, POLLIN, 0},
                                  {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        // Short polls, so that waitpid above is asked again even when no output comes.
        int r = poll(items, 2, 20);
        if (r < 0 && errno != EINTR)
            break;
        char buffer[4096];
        for (int i = 0; i < 2; i++) {
            // Any event leads to a read, also a bare hang-up. The read then returns 0, or an error
            // on a pty, and that closes this side of the loop.
            if (items[i].fd < 0 || items[i].revents == 0)
                continue;
            ssize_t n = read(items[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
        // A pty whose only other end is held by a finished child may never report EOF.
        if (reaped && options.stdout_tty && r == 0)
            out_open = false;
    }
    for (int* fd : {&out_pipe[0], &err_pipe[0], &master})
        close_fd(fd);
    return result;
}
