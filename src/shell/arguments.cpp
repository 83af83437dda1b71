// The command line: options and panel directories parsed before the terminal is touched,
// the help and version texts, and the safe writing of the --last-dir file at exit.
#include "shell/arguments.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/state_file.h"
#include "platform/system.h"
#include "version.h"

namespace {

// Parsing works on the words alone and records its outcome in an Arguments record: the action, an
// exit code and a message where it fails, or the names it was given. arguments_check_directories
// comes after it and does the file-system part, turning the names into absolute paths; it leaves
// the record alone unless the action is still RUN. Failures travel back in the record, and nothing
// here prints or exits. Names the user typed pass through arguments_printable before they are put
// into a message.
constexpr std::string_view LAST_DIR = "--last-dir";

// Ends the parse with a usage error.
void usage_error(Arguments& arguments, const std::string& text) {
    arguments.action = ArgumentsAction::FAIL;
    arguments.exit_code = EXIT_USAGE;
    arguments.error = "qz: " + text;
}

// The error of a directory that cannot be used: "qz: NAME: reason".
void directory_error(Arguments& arguments, const std::string& name, int error) {
    arguments.action = ArgumentsAction::FAIL;
    arguments.exit_code = EXIT_UNUSABLE;
    arguments.error = "qz: " + arguments_printable(name) + ": " + std::strerror(error);
}

// Opens name as a directory and gives its absolute path without links, "." or "..".
// Returns 0 or an errno value.
int resolve_directory(const std::string& name, std::string* host) {
    // realpath alone would also accept a plain file or a directory that may not be read. Opening
    // it first makes those fail here, with ENOTDIR or EACCES, and the descriptor is not needed
    // after that.
    int fd = system_retry(
        [&] { return open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0)
        return errno;
    system_close(&fd);
    // Given a null buffer, realpath allocates the result, so it is freed below once copied. On
    // failure *host keeps its old value.
    char* resolved = realpath(name.c_str(), nullptr);
    if (resolved == nullptr)
        return errno;
    *host = resolved;
    std::free(resolved);
    return 0;
}

} // namespace

Arguments parse_arguments(int argc, const char* const* argv) {
    Arguments arguments;
    bool options_ended = false;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i] ? argv[i] : "";
        // A lone "-" is too short to be an option and counts as a directory, as does everything
        // after "--": in "-- -x" the directory is "-x". A second "--" is a directory name too.
        bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
        if (is_option && arg == "--") {
            options_ended = true;
            continue;
        }
        if (is_option) {
            std::string_view name = arg;
            std::string_view value;
            bool has_value = false;
            size_t equals = arg.find('=');
            // Only long options are split, at the first '=': "--last-dir=a=b" gives the value
            // "a=b", while "-h=x" stays whole and ends as an unknown option.
            if (arg.starts_with("--") && equals != std::string_view::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                has_value = true;
            }
            if (name == "-h" || name == "--help" || name == "-V" || name == "--version") {
                if (has_value) {
                    usage_error(arguments, "option " + std::string(name) + " takes no value");
                    return arguments;
                }
                // The parse ends here, so words after a help or version option are not looked at,
                // not even wrong ones.
                bool help = name == "-h" || name == "--help";
                arguments.action = help ? ArgumentsAction::HELP : ArgumentsAction::VERSION;
                return arguments;
            }
            if (name == LAST_DIR) {
                if (!has_value) {
                    if (i + 1 >= argc || argv[i + 1] == nullptr) {
                        usage_error(arguments, "option --last-dir needs a file name");
                        return arguments;
                    }
                    // Takes the next word whatever it looks like, even one that starts with '-',
                    // and steps past it so that the loop does not read it as a directory.
                    value = argv[++i];
                }
                // Catches both "--last-dir=" and an empty next word. arguments_check_directories
                // relies on this when it looks at last_dir[0].
                if (value.empty()) {
                    usage_error(arguments, "option --last-dir needs a file name");
                    return arguments;
                }
                // Given more than once, the last file name wins.
                arguments.has_last_dir = true;
                arguments.last_dir = value;
                continue;
            }
            usage_error(arguments, "unknown option " + arguments_printable(name));
            return arguments;
        }
        // The flags, not the text, tell whether a side was given, so an empty word still takes a
        // place and fails later when it is opened.
        if (!arguments.has_left) {
            arguments.has_left = true;
            arguments.left = arg;
        } else if (!arguments.has_right) {
            arguments.has_right = true;
            arguments.right = arg;
        } else {
            usage_error(arguments, "too many directories: " + arguments_printable(arg));
            return arguments;
        }
    }
    return arguments;
}

void arguments_check_directories(Arguments& arguments) {
    if (arguments.action != ArgumentsAction::RUN)
        return;
    // The file is written at exit, when the working directory is the active panel's.
    if (arguments.has_last_dir && arguments.last_dir[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) {
            directory_error(arguments, ".", errno);
            return;
        }
        std::string base = cwd;
        std::free(cwd);
        // At the root the base is dropped, so "out" becomes "/out" and not "//out"; from
        // "/home/ann" it becomes "/home/ann/out". The path is only joined, not resolved, so the
        // file need not exist yet.
        arguments.last_dir = (base == "/" ? "" : base) + "/" + arguments.last_dir;
    }
    if (arguments.has_left) {
        // Left is checked first and its failure returns, so when both are bad the message names
        // the left one.
        int error = resolve_directory(arguments.left, &arguments.left_host);
        if (error != 0) {
            directory_error(arguments, arguments.left, error);
            return;
        }
    }
    if (arguments.has_right) {
        int error = resolve_directory(arguments.right, &arguments.right_host);
        if (error != 0)
            directory_error(arguments, arguments.right, error);
    }
}

std::string arguments_usage() {
    return "Usage: qz [OPTION]... [LEFT [RIGHT]]\n"
           "A two-panel file manager for the terminal. LEFT and RIGHT are the directories\n"
           "of the left and right panels at start; both are the current directory when\n"
           "not given, and RIGHT goes before the right= setting.\n"
           "\n"
           "  -h, --help           show this help and exit\n"
           "  -V, --version        show the version and exit\n"
           "      --last-dir FILE  at exit, write the active panel's directory to FILE\n"
           "\n"
           "Keys: Up, Down, PgUp, PgDn, Home, End move the bar; Enter enters a directory\n"
           "or runs the command line; Ctrl-PgUp goes to the parent; Tab switches panels;\n"
           "Ins marks; F1 help, F3 view, F4 edit, F5 copy, F6 move, F7 make directory,\n"
           "F8 delete; Ctrl-O hides the panels; Ctrl-L shows drive figures; Alt-F1, Alt-F2\n"
           "choose a drive; Alt-letter jumps to a name; F10 quits.\n"
           "\n"
           "Settings are read from qz.ini beside the program, else from\n"
           "$XDG_CONFIG_HOME/qz/qz.ini (~/.config/qz/qz.ini). QZ_DRIVES maps drive\n"
           "letters to directories, as in QZ_DRIVES='C=/;H=/home/ann'. See qz(1).\n"
           "\n"
           "Exit status: 0 when all went well, 1 when a directory cannot be used or FILE\n"
           "cannot be written, 2 for a usage error.\n";
}

std::string arguments_version() {
    // Joined by the compiler, so QZ_VERSION has to be a string literal.
    return "qz " QZ_VERSION "\n";
}

std::string arguments_hint() {
    return "Try 'qz --help' for more information.\n";
}

// The list is kept by hand: a new option also needs its branch in parse_arguments and its line in
// arguments_usage. The views point at literals, so the returned reference and its contents stay
// valid for the whole run.
const std::vector<std::string_view>& arguments_options() {
    static const std::vector<std::string_view> options = {"-h", "--help", "-V", "--version",
                                                          LAST_DIR};
    return options;
}

int write_last_dir(const std::string& file, const std::string& host_path) {
    return state_file_write(file, host_path + "\n").cause;
}

std::string arguments_printable(std::string_view name) {
    std::string out(name);
    // Works byte by byte and keeps the length: an escape byte followed by "[31m" becomes "?[31m"
    // and cannot steer the terminal. The cast matters where char is signed, since the bytes of
    // UTF-8 letters would be negative there and turn into '?'.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}
