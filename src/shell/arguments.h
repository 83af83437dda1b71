// The program's command line, qz [OPTION]... [LEFT [RIGHT]]: the options, the two panel
// directories, the texts of --help and --version, and the file --last-dir writes at exit.
// Everything here runs before the terminal is touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the command line asks for.
enum class ArgumentsAction {
    RUN,     // start the panels
    HELP,    // print the usage to standard output and exit 0
    VERSION, // print "qz VERSION" to standard output and exit 0
    FAIL,    // print the error and the hint to standard error, exit with exit_code
};

// Exit codes besides 0.
constexpr int EXIT_UNUSABLE = 1; // a directory that cannot be used, a file not written
constexpr int EXIT_USAGE = 2;    // an option or argument qz does not take

struct Arguments {
    ArgumentsAction action = ArgumentsAction::RUN;
    int exit_code = 0; // FAIL: EXIT_USAGE or EXIT_UNUSABLE
    std::string error; // FAIL: the line for standard error, "qz: ..." without line end
    bool has_left = false;
    bool has_right = false;
    std::string left;       // LEFT as given
    std::string right;      // RIGHT as given
    std::string left_host;  // after arguments_check_directories: the absolute host path
    std::string right_host; // the same for RIGHT
    bool has_last_dir = false;
    std::string last_dir; // --last-dir FILE
};

// Parses argv[1] onwards, left to right: -h or -V ends the parse with HELP or VERSION, the
// first fault with FAIL (EXIT_USAGE); "--" ends the options. Looks at no file.
Arguments parse_arguments(int argc, const char* const* argv);
// Makes LEFT and RIGHT absolute host paths without links or dots (left_host, right_host),
// and a relative --last-dir file absolute. A name that is not a directory that can be
// opened sets FAIL with EXIT_UNUSABLE.
void arguments_check_directories(Arguments& arguments);
// The --help text, ending with a line end.
std::string arguments_usage();
// The --version text, "qz VERSION" and a line end.
std::string arguments_version();
// The line that follows every usage error on standard error.
std::string arguments_hint();
// Every option the command line takes, as written on it ("-h", "--help", ...).
const std::vector<std::string_view>& arguments_options();
// Writes the host path and a line end to file by state_file_write: a regular file is
// replaced in one step, so that a reader sees the old text or the new, never a part; a
// pipe, a tty or a device (/dev/stdout) is written, never replaced; a link stays and what
// it leads to is written. Returns 0 or an errno value.
int write_last_dir(const std::string& file, const std::string& host_path);
// A name for a message: control characters (a name may hold any byte) shown as "?".
std::string arguments_printable(std::string_view name);
