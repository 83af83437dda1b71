// The user's shell for the whole run: our start-up files that source the user's own and add
// the hook, the scan of its reports, the lines sent to it, and the look at a shell without a
// hook through its terminal and /proc.
#include "platform/shell_session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "platform/percent.h"
#include "platform/system.h"

namespace {

constexpr size_t REPORT_LIMIT = 16384; // longest sequence that is looked at as a report
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BEL = 0x07;
constexpr const char* REPORT_STARTS[] = {"\033]133;", "\033]7;"};
constexpr size_t READ_CHUNK = 65536;
// A POSIX shell at its prompt that has not reported by then read no $ENV of ours: from then on
// its prompt is told through /proc (the caller waits 5 s for a shell to be ready).
constexpr int64_t POSIX_REPORT_WAIT_MS = 2500;

int64_t now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A token no program's output can know: 16 hexadecimal digits from the kernel's randomness.
std::string make_token() {
    unsigned char bytes[8] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        // No randomness to be had: the time and the process stand in, which no output of
        // an earlier run can have known either.
        uint64_t seed =
            static_cast<uint64_t>(now_ms()) * 1000003u ^ static_cast<uint64_t>(getpid());
        std::memcpy(bytes, &seed, sizeof bytes);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

// The path of a file: URL (percent-encoded bytes); empty when it is none.
std::string path_of_file_url(const std::string& url) {
    static const std::string scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return std::string();
    size_t slash = url.find('/', scheme.size());
    if (slash == std::string::npos)
        return std::string();
    std::string path;
    for (size_t i = slash; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && percent_hex_value(url[i + 1]) >= 0 &&
            percent_hex_value(url[i + 2]) >= 0) {
            path += static_cast<char>(percent_hex_value(url[i + 1]) * 16 +
                                      percent_hex_value(url[i + 2]));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path;
}

// The path of our raw form "file://localhost/PATH" (a POSIX shell's PS1 gives $PWD as it is);
// empty when it is not an absolute path (a PS1 whose parameters the shell does not expand).
std::string path_of_raw_report(const std::string& report) {
    static const std::string prefix = "file://localhost";
    if (report.compare(0, prefix.size(), prefix) != 0 || report.size() == prefix.size() ||
        report[prefix.size()] != '/')
        return std::string();
    return report.substr(prefix.size());
}

// Takes a whole OSC payload ("133;D;0;qz=TOKEN") for a report of ours; false when it is none.
bool take_payload(ShellReportScan* scan, const std::string& payload, size_t offset,
                  std::vector<ShellReport>* reports) {
    const std::string mark = ";qz=" + scan->token;
    if (payload.size() < mark.size() ||
        payload.compare(payload.size() - mark.size(), mark.size(), mark) != 0)
        return false;
    std::string body = payload.substr(0, payload.size() - mark.size());
    if (body.compare(0, 2, "7;") == 0) {
        scan->directory = scan->raw_directory ? path_of_raw_report(body.substr(2))
                                              : path_of_file_url(body.substr(2));
        return true;
    }
    if (body == "133;C") {
        reports->push_back({ShellReportKind::STARTED, 0, std::string(), offset});
        return true;
    }
    if (body.compare(0, 6, "133;D;") == 0) {
        // Each prompt reports its directory just before its end: one that did not come whole
        // (a name holding a control) leaves this end without a directory.
        ShellReport report{ShellReportKind::ENDED, -1, scan->directory, offset};
        scan->directory.clear();
        std::string status = body.substr(6);
        if (!status.empty() && status.size() < 6 &&
            status.find_first_not_of("0123456789") == std::string::npos)
            report.status = std::atoi(status.c_str());
        reports->push_back(report);
        return true;
    }
    return false;
}

// True when held is the start of one of the sequences a report begins with.
bool may_start_report(const std::string& held) {
    for (const char* start : REPORT_STARTS) {
        size_t length = std::strlen(start);
        size_t common = held.size() < length ? held.size() : length;
        if (held.compare(0, common, start, common) == 0)
            return true;
    }
    return false;
}

// The length of the report start held begins with, or 0 while it is shorter than it.
size_t report_start_length(const std::string& held) {
    for (const char* start : REPORT_STARTS) {
        size_t length = std::strlen(start);
        if (held.size() >= length && held.compare(0, length, start) == 0)
            return length;
    }
    return 0;
}

// Reads a whole small file; empty when it cannot be read.
std::string read_small_file(const std::string& path) {
    int fd = system_retry([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0)
        return std::string();
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = system_retry([&] { return read(fd, buffer, sizeof buffer); });
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    system_close(&fd);
    return text;
}

// Writes a file of ours, readable by us alone. Returns 0, or the errno of the failure.
int write_private_file(const std::string& path, const std::string& text) {
    int fd = system_retry(
        [&] { return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd < 0)
        return errno;
    int error = system_write_all(fd, text.data(), text.size());
    if (system_close(&fd) != 0 && error == 0)
        error = errno;
    return error;
}

// A directory of our own for the start-up files (0700): under XDG_RUNTIME_DIR where it is
// set, else under /tmp. Empty when none could be made.
std::string make_runtime_dir() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    std::string parent =
        runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)
            ? runtime
            : "/tmp";
    std::string pattern = parent + "/qz-" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        return std::string();
    return name.data();
}

// What each hook prints at a prompt: OSC 7 with the directory as a file: URL, then OSC 133;D
// with the status (printf arguments: the URL's path, then the status).
std::string report_format(const std::string& token) {
    return "'\\033]7;file://localhost%s;qz=" + token + "\\007\\033]133;D;%s;qz=" + token + "\\007'";
}

// bash reads this instead of ~/.bashrc (--rcfile): the user's file first, then the hook.
std::string bash_start_file(const std::string& token) {
    return "# Made by qz for one shell: the user's own start-up file, then the report of each\n"
           "# prompt. Removed once read.\n"
           "if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\n"
           "__qz_report() {\n"
           "    local __qz_status=$? __qz_url=$PWD __qz_c __qz_i\n"
           "    if [[ $__qz_url == *[!a-zA-Z0-9/._~-]* ]]; then\n"
           "        local LC_ALL=C\n"
           "        __qz_url=\n"
           "        for ((__qz_i = 0; __qz_i < ${#PWD}; __qz_i++)); do\n"
           "            __qz_c=${PWD:__qz_i:1}\n"
           "            case $__qz_c in\n"
           "            [a-zA-Z0-9/._~-]) __qz_url+=$__qz_c ;;\n"
           "            *) printf -v __qz_c '%%%02X' \"'$__qz_c\"; __qz_url+=$__qz_c ;;\n"
           "            esac\n"
           "        done\n"
           "    fi\n"
           "    printf " +
           report_format(token) +
           " \"$__qz_url\" \"$__qz_status\"\n"
           "    return $__qz_status\n"
           "}\n"
           "if [[ ${PROMPT_COMMAND@a} == *a* ]]; then\n"
           "    PROMPT_COMMAND=(__qz_report \"${PROMPT_COMMAND[@]}\")\n"
           "else\n"
           "    PROMPT_COMMAND=\"__qz_report${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n"
           "fi\n"
           "PS0=\"${PS0-}\"$'\\033]133;C;qz=" +
           token +
           "\\007'\n"
           // qz's own cd between commands is kept out of the history.
           "HISTIGNORE=\"${HISTIGNORE:+$HISTIGNORE:}\"' cd -- *'\n";
}

// zsh reads our .zshenv first (ZDOTDIR points at our directory): it sources the user's own
// with the user's ZDOTDIR and comes back to ours for .zshrc.
std::string zsh_env_file(const char* user_zdotdir) {
    std::string text = "# Made by qz for one shell: the user's .zshenv. Removed once read.\n"
                       "__qz_dir=$ZDOTDIR\n";
    if (user_zdotdir != nullptr)
        text += "ZDOTDIR=" + shell_quote(user_zdotdir, ShellKind::POSIX) + "\n";
    else
        text += "unset ZDOTDIR\n";
    text += "[[ -f ${ZDOTDIR:-$HOME}/.zshenv ]] && builtin source ${ZDOTDIR:-$HOME}/.zshenv\n"
            "__qz_user_zdotdir=${ZDOTDIR-}\n"
            "__qz_user_zdotdir_set=${ZDOTDIR+1}\n"
            "ZDOTDIR=$__qz_dir\n";
    return text;
}

// Our .zshrc: the user's ZDOTDIR back, the user's .zshrc, then the hooks.
std::string zsh_rc_file(const std::string& token) {
    return "# Made by qz for one shell: the user's .zshrc, then the report of each prompt.\n"
           "if [[ -n $__qz_user_zdotdir_set ]]; then ZDOTDIR=$__qz_user_zdotdir; else unset "
           "ZDOTDIR; fi\n"
           "unset __qz_dir __qz_user_zdotdir __qz_user_zdotdir_set\n"
           "[[ -f ${ZDOTDIR:-$HOME}/.zshrc ]] && builtin source ${ZDOTDIR:-$HOME}/.zshrc\n"
           "__qz_report() {\n"
           "    local __qz_status=$?\n"
           "    emulate -L zsh\n"
           "    local __qz_url=$PWD __qz_c __qz_i\n"
           "    if [[ $__qz_url == *[^a-zA-Z0-9/._~-]* ]]; then\n"
           "        local LC_ALL=C\n"
           "        __qz_url=\n"
           "        for ((__qz_i = 1; __qz_i <= ${#PWD}; __qz_i++)); do\n"
           "            __qz_c=${PWD[__qz_i]}\n"
           "            case $__qz_c in\n"
           "            ([a-zA-Z0-9/._~-]) __qz_url+=$__qz_c ;;\n"
           "            (*) printf -v __qz_c '%%%02X' \"'$__qz_c\"; __qz_url+=$__qz_c ;;\n"
           "            esac\n"
           "        done\n"
           "    fi\n"
           "    printf " +
           report_format(token) +
           " \"$__qz_url\" \"$__qz_status\"\n"
           "    return $__qz_status\n"
           "}\n"
           "__qz_start() { printf '\\033]133;C;qz=" +
           token +
           "\\007'; }\n"
           // qz's own cd between commands is kept out of the history.
           "__qz_history() { [[ $1 != ' cd -- '* ]]; }\n"
           "precmd_functions=(__qz_report $precmd_functions)\n"
           "preexec_functions+=(__qz_start)\n"
           "zshaddhistory_functions+=(__qz_history)\n";
}

// fish sources this from --init-command, after the user's configuration.
std::string fish_init_file(const std::string& token) {
    return "# Made by qz for one shell: the report of each prompt. Removed once read.\n"
           "set -g __qz_status 0\n"
           "function __qz_postexec --on-event fish_postexec\n"
           "    set -g __qz_status $status\n"
           "end\n"
           "function __qz_report --on-event fish_prompt\n"
           "    printf " +
           report_format(token) +
           " (string escape --style=url -- $PWD) $__qz_status\n"
           "end\n"
           "function __qz_start --on-event fish_preexec\n"
           "    printf '\\033]133;C;qz=" +
           token +
           "\\007'\n"
           "end\n";
}

// The value of a variable in the environment the shell is given: the changes laid over ours
// (a NAME alone removes it). False when it is not set.
bool environment_value(const std::vector<std::string>& changes, const std::string& name,
                       std::string* value) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (*it == name)
            return false;
        if (it->size() > name.size() && it->compare(0, name.size(), name) == 0 &&
            (*it)[name.size()] == '=') {
            *value = it->substr(name.size() + 1);
            return true;
        }
    }
    const char* ours = getenv(name.c_str());
    if (ours == nullptr)
        return false;
    *value = ours;
    return true;
}

// The POSIX shells read the file $ENV names when interactive: ours gives ENV back, sources the
// user's own file as the shell would have, then puts the reports before the user's prompt.
// PS1 keeps $PWD and $? unexpanded, so the shell expands them at every prompt; the directory
// goes raw (no percent-encoding can be had there). The escape bytes come from printf. mksh
// counts a prompt's width by its cells unless non-printing parts are delimited: the
// delimiter the user's PS1 names (its first character followed by CR), else SOH.
std::string posix_env_file(const std::string& token, const std::string* user_env, bool root) {
    std::string text =
        "# Made by qz for one shell: the user's own $ENV, then the report of each prompt.\n"
        "# Removed once read.\n";
    if (user_env != nullptr)
        text += "ENV=" + shell_quote(*user_env, ShellKind::POSIX) + "\n";
    else
        text += "unset ENV\n";
    text +=
        "if [ -n \"${ENV-}\" ] && [ -r \"$ENV\" ]; then . \"$ENV\"; fi\n"
        "__qz_ps1=${PS1-'" +
        std::string(root ? "# " : "$ ") +
        "'}\n"
        "__qz_reports=\"$(printf '\\033]7;file://localhost')\"'$PWD'\"$(printf ';qz=" +
        token + "\\007\\033]133;D;')\"'$?'\"$(printf ';qz=" + token +
        "\\007')\"\n"
        "case ${KSH_VERSION-} in\n"
        "*MIRBSD*|*LEGACY*)\n"
        "    __qz_cr=$(printf '\\r')\n"
        "    case $__qz_ps1 in\n"
        "    ?\"$__qz_cr\"*) __qz_mark=${__qz_ps1%\"${__qz_ps1#?}\"}; __qz_ps1=${__qz_ps1#??} ;;\n"
        "    *) __qz_mark=$(printf '\\001') ;;\n"
        "    esac\n"
        "    PS1=\"$__qz_mark$__qz_cr$__qz_mark$__qz_reports$__qz_mark$__qz_ps1\" ;;\n"
        "*) PS1=\"$__qz_reports$__qz_ps1\" ;;\n"
        "esac\n"
        "unset __qz_ps1 __qz_reports __qz_cr __qz_mark\n";
    return text;
}

// Removes the files of a runtime directory of ours and the directory.
void remove_runtime_dir(const std::string& dir) {
    if (dir.empty())
        return;
    for (const char* name : {"bashrc", ".zshenv", ".zshrc", "init.fish", "env.sh"})
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

// The count of read calls of a process (/proc/PID/io), or -1 when it cannot be read.
long long read_calls_of(pid_t pid) {
    std::string io = read_small_file("/proc/" + std::to_string(pid) + "/io");
    size_t at = io.find("syscr: ");
    if (at == std::string::npos)
        return -1;
    return std::atoll(io.c_str() + at + 7);
}

// True when the process waits in a read of more than one byte from its standard input: a
// shell at its prompt (a command's own read, or the shell's read builtin, takes one byte at
// a time or is another process).
bool waits_reading_input(pid_t pid) {
    std::string call = read_small_file("/proc/" + std::to_string(pid) + "/syscall");
    long long number = -1;
    unsigned long long fd = 1, buffer = 0, count = 0;
    if (std::sscanf(call.c_str(), "%lld %llx %llx %llx", &number, &fd, &buffer, &count) != 4)
        return false;
    return number == SYS_read && fd == 0 && count > 1;
}

// The working directory of a process, or empty.
std::string directory_of(pid_t pid) {
    char target[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    return std::string(target, static_cast<size_t>(n));
}

// The terminal's echo on or off (a shell without a line editor leaves it to the terminal).
void set_echo(int master, bool on) {
    struct termios line;
    if (tcgetattr(master, &line) != 0)
        return;
    if (on)
        line.c_lflag |= ECHO;
    else
        line.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    system_retry([&] { return tcsetattr(master, TCSANOW, &line); });
}

// Takes the reports into the session's state.
void take_reports(ShellSession* session, const std::vector<ShellReport>& reports, size_t from) {
    for (size_t i = from; i < reports.size(); ++i) {
        const ShellReport& report = reports[i];
        if (report.kind == ShellReportKind::STARTED) {
            session->at_prompt = false;
            continue;
        }
        session->ready = true;
        session->at_prompt = true;
        session->line_typed = false; // a new prompt: its line is empty
        session->status = report.status;
        // A directory the report could not carry is the one the kernel knows.
        std::string directory = report.directory;
        if (directory.empty() && session->child.pid > 0)
            directory = directory_of(session->child.pid);
        if (!directory.empty())
            session->directory = directory;
        if (!session->runtime_dir.empty())
            shell_session_forget_files(session);
    }
}

// Notes whether the shell's editor takes bracketed pastes: it asks for them at every prompt
// (and switches them off while a command runs), so once asked for they stay in use.
void follow_paste_mode(ShellSession* session, const std::string& shown) {
    if (shown.find("\033[?2004h") != std::string::npos)
        session->paste_mode = true;
}

} // namespace

ShellHook shell_hook_of(const std::string& shell) {
    size_t slash = shell.find_last_of('/');
    std::string base = slash == std::string::npos ? shell : shell.substr(slash + 1);
    if (base == "bash")
        return ShellHook::BASH;
    if (base == "zsh")
        return ShellHook::ZSH;
    if (base == "fish")
        return ShellHook::FISH;
    // The shells that read $ENV when interactive and expand the parameters of PS1.
    for (const char* posix : {"sh", "dash", "ash", "ksh", "ksh93", "mksh", "lksh", "pdksh", "posh"})
        if (base == posix)
            return ShellHook::POSIX;
    return ShellHook::NONE;
}

void shell_scan_feed(ShellReportScan* scan, const char* bytes, size_t length, std::string* shown,
                     std::vector<ShellReport>* reports) {
    size_t i = 0;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (scan->held.empty()) {
            if (c != ESC) {
                // The plain run up to the next ESC goes at once.
                const void* next = std::memchr(bytes + i, ESC, length - i);
                size_t end = next != nullptr
                                 ? static_cast<size_t>(static_cast<const char*>(next) - bytes)
                                 : length;
                shown->append(bytes + i, end - i);
                i = end;
                continue;
            }
            scan->held.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        scan->held.push_back(static_cast<char>(c));
        ++i;
        size_t start = report_start_length(scan->held);
        size_t back = 0; // bytes at the end of held to read again once held is given up
        if (start == 0) {
            if (may_start_report(scan->held))
                continue;
            back = 1; // not ours: the last byte may begin another sequence
        } else if (scan->held.size() > start) {
            bool ends_bel = c == BEL;
            bool ends_st =
                c == '\\' && static_cast<unsigned char>(scan->held[scan->held.size() - 2]) == ESC;
            if (ends_bel || ends_st) {
                size_t end = scan->held.size() - (ends_bel ? 1 : 2);
                std::string payload = scan->held.substr(2, end - 2);
                if (!take_payload(scan, payload, shown->size(), reports))
                    shown->append(scan->held);
                scan->held.clear();
                continue;
            }
            bool after_escape =
                c != ESC && static_cast<unsigned char>(scan->held[scan->held.size() - 2]) == ESC;
            if (after_escape)
                back = 2; // no report of ours holds an ESC: it and what follows read again
            else if (c == ESC)
                back = scan->held.size() >= REPORT_LIMIT ? 1 : 0;
            else if (c < 0x20 || c == 0x7F || (c > 0x7F && !scan->raw_directory) ||
                     scan->held.size() >= REPORT_LIMIT)
                back = 1;
        }
        if (back == 0)
            continue;
        std::string again = scan->held.substr(scan->held.size() - back);
        shown->append(scan->held, 0, scan->held.size() - back);
        scan->held.clear();
        shell_scan_feed(scan, again.data(), again.size(), shown, reports);
    }
}

void shell_scan_flush(ShellReportScan* scan, std::string* shown) {
    shown->append(scan->held);
    scan->held.clear();
}

int shell_session_start(ShellSession* session, const std::string& shell,
                        const struct termios* settings, int cols, int rows,
                        const std::string& directory, std::string* error) {
    session->shell = shell;
    session->hook = shell_hook_of(shell);
    session->scan = ShellReportScan{};
    session->scan.token = make_token();
    session->scan.raw_directory = session->hook == ShellHook::POSIX;
    session->ready = session->at_prompt = session->paste_mode = session->echo_off = false;
    session->status = 0;
    session->directory = directory;
    session->pending.clear();
    session->reads_at_send = -1;

    std::vector<std::string> argv{shell};
    if (session->hook != ShellHook::NONE) {
        session->runtime_dir = make_runtime_dir();
        if (session->runtime_dir.empty()) {
            *error = std::string("no directory for the start-up files: ") + std::strerror(errno);
            return -1;
        }
        const std::string& dir = session->runtime_dir;
        const std::string& token = session->scan.token;
        int failed = 0;
        switch (session->hook) {
        case ShellHook::BASH:
            failed = write_private_file(dir + "/bashrc", bash_start_file(token));
            argv.insert(argv.end(), {"--rcfile", dir + "/bashrc", "-i"});
            break;
        case ShellHook::ZSH:
            failed = write_private_file(dir + "/.zshenv", zsh_env_file(getenv("ZDOTDIR")));
            if (failed == 0)
                failed = write_private_file(dir + "/.zshrc", zsh_rc_file(token));
            session->child.environment.push_back("ZDOTDIR=" + dir);
            argv.push_back("-i");
            break;
        case ShellHook::FISH:
            failed = write_private_file(dir + "/init.fish", fish_init_file(token));
            argv.insert(argv.end(),
                        {"--init-command",
                         "source " + shell_quote(dir + "/init.fish", ShellKind::FISH), "-i"});
            break;
        case ShellHook::POSIX: {
            std::string user_env;
            bool has_env = environment_value(session->child.environment, "ENV", &user_env);
            failed = write_private_file(
                dir + "/env.sh",
                posix_env_file(token, has_env ? &user_env : nullptr, geteuid() == 0));
            session->child.environment.push_back("ENV=" + dir + "/env.sh");
            argv.push_back("-i");
            break;
        }
        case ShellHook::NONE:
            break;
        }
        if (failed != 0) {
            *error = std::string("cannot write the start-up files: ") + std::strerror(failed);
            shell_session_forget_files(session);
            return -1;
        }
    } else {
        argv.push_back("-i");
    }
    if (child_open(&session->child, settings, cols, rows) != 0) {
        *error = std::string("no pseudo-terminal: ") + std::strerror(session->child.error);
        shell_session_forget_files(session);
        return -1;
    }
    if (child_start(&session->child, argv, directory) != 0) {
        *error = std::string(child_failure_name(session->child.failure)) + ": " +
                 std::strerror(session->child.error);
        child_close(&session->child);
        shell_session_forget_files(session);
        return -1;
    }
    session->started_ms = now_ms();
    return 0;
}

bool shell_session_read(ShellSession* session, std::string* shown,
                        std::vector<ShellReport>* reports) {
    if (session->child.master < 0)
        return false;
    std::vector<char> buffer(READ_CHUNK);
    bool open = true;
    size_t got = child_read_output(&session->child, buffer.data(), buffer.size(), &open);
    size_t first_report = reports->size();
    size_t shown_from = shown->size();
    if (got > 0)
        shell_scan_feed(&session->scan, buffer.data(), got, shown, reports);
    if (!open)
        shell_scan_flush(&session->scan, shown);
    follow_paste_mode(session, shown->substr(shown_from));
    take_reports(session, *reports, first_report);
    if (session->hook == ShellHook::POSIX && !session->ready &&
        now_ms() - session->started_ms > POSIX_REPORT_WAIT_MS && got == 0) {
        // No report by now: the shell read no $ENV of ours (or writes no PS1).
        session->hook = ShellHook::NONE;
        shell_session_forget_files(session);
    }
    if (session->hook == ShellHook::NONE) {
        // Output the shell wrote before it came back to its prompt may still be on its way
        // through the terminal: the end counts once a read after the look found none.
        if (session->seen_at_prompt && got == 0) {
            session->seen_at_prompt = false;
            reports->push_back(
                {ShellReportKind::ENDED, -1, directory_of(session->child.pid), shown->size()});
            take_reports(session, *reports, reports->size() - 1);
        } else {
            shell_session_look(session);
        }
    }
    return open;
}

void shell_session_drain(ShellSession* session, std::string* shown,
                         std::vector<ShellReport>* reports, int quiet_ms, int longest_ms) {
    int64_t deadline = now_ms() + longest_ms;
    while (session->child.master >= 0) {
        int64_t left = deadline - now_ms();
        if (left <= 0)
            return;
        struct pollfd fd = {session->child.master, POLLIN, 0};
        int ready = poll(&fd, 1, static_cast<int>(left < quiet_ms ? left : quiet_ms));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !shell_session_read(session, shown, reports))
            return;
    }
}

bool shell_session_can_tell(const ShellSession* session) {
    if (session->hook != ShellHook::NONE)
        return true;
    return session->child.pid > 0 && read_calls_of(session->child.pid) >= 0 &&
           !read_small_file("/proc/" + std::to_string(session->child.pid) + "/syscall").empty();
}

void shell_session_look(ShellSession* session) {
    if (session->hook != ShellHook::NONE || session->at_prompt || !session->pending.empty() ||
        session->child.pid <= 0)
        return;
    pid_t pid = session->child.pid;
    long long reads = read_calls_of(pid);
    bool line_read = session->reads_at_send < 0 || reads > session->reads_at_send;
    if (session->echo_off && line_read) {
        set_echo(session->child.master, true);
        session->echo_off = false;
    }
    session->seen_at_prompt =
        line_read && tcgetpgrp(session->child.master) == pid && waits_reading_input(pid);
}

void shell_session_send(ShellSession* session, const std::string& line) {
    std::string bytes = line;
    if (session->paste_mode) {
        // The editor takes a paste as text: a newline, a tab or a control in the line is
        // part of the command line, not a key, and the line runs as one.
        bytes = "\033[200~" + line + "\033[201~";
    }
    bytes += '\r';
    if (session->hook == ShellHook::NONE) {
        // The terminal would echo the line after our own echo line; it echoes again once
        // the shell has read it, for what the command reads.
        session->reads_at_send = read_calls_of(session->child.pid);
        set_echo(session->child.master, false);
        session->echo_off = true;
    }
    session->at_prompt = false;
    session->seen_at_prompt = false;
    session->pending += bytes;
    shell_session_flush(session);
}

void shell_session_flush(ShellSession* session) {
    if (session->child.master >= 0)
        child_write_input(&session->child, &session->pending);
}

void shell_session_type(ShellSession* session, const std::string& keys) {
    // A shell that reports no start of a command: a line ended at its prompt is one under way.
    bool reports_start = session->hook != ShellHook::NONE && session->hook != ShellHook::POSIX;
    if (keys.find_first_of("\r\n") != std::string::npos && !reports_start && session->at_prompt) {
        session->at_prompt = false;
        session->seen_at_prompt = false;
        if (session->hook == ShellHook::NONE)
            session->reads_at_send = read_calls_of(session->child.pid);
    }
    // What follows the last line end stays in the line editor.
    size_t end = keys.find_last_of("\r\n");
    if (end != std::string::npos)
        session->line_typed = end + 1 < keys.size();
    else if (!keys.empty())
        session->line_typed = true;
    session->pending += keys;
    shell_session_flush(session);
}

std::string shell_session_cd_line(const ShellSession* session, const std::string& directory) {
    return " cd -- " + shell_quote(directory, shell_kind_of(session->shell));
}

void shell_session_forget_files(ShellSession* session) {
    remove_runtime_dir(session->runtime_dir);
    session->runtime_dir.clear();
}

void shell_session_end(ShellSession* session, int wait_ms) {
    if (session->child.pid > 0) {
        // As a terminal that closes: the shell is hung up, and passes that on to its jobs.
        kill(session->child.pid, SIGHUP);
        child_signal(&session->child, SIGHUP);
        child_signal(&session->child, SIGCONT);
        int64_t deadline = now_ms() + wait_ms;
        int status = 0;
        while (child_poll_exit(&session->child, &status) != CHILD_EXITED && now_ms() < deadline) {
            struct timespec pause = {0, 5 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (session->child.pid > 0) {
            kill(session->child.pid, SIGKILL);
            child_wait(&session->child);
        }
    }
    child_close(&session->child);
    shell_session_forget_files(session);
    session->ready = session->at_prompt = false;
    session->pending.clear();
}

bool shell_same_directory(const std::string& a, const std::string& b) {
    struct stat first, second;
    if (a.empty() || b.empty() || stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
