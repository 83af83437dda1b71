// The settings read from qz.ini once at start-up, and the associations of file patterns
// with commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fileops/run.h"
#include "platform/drives.h"

struct Settings {
    std::string viewer;       // F3: the command, then a blank and the name; empty: qz's own
    std::string editor;       // F4, the same way
    std::string right;        // the right panel's directory at start-up; empty: the current one
    bool numlock = false;     // Num Lock on while reading, on taking the keyboard, before children
    std::string help;         // F1 runs "view %s" with it; empty: F1 does nothing
    std::string background;   // prefix of Alt-Enter, with its trailing blank
    bool hidden = false;      // list entries with the hidden attribute
    bool history = true;      // keep the command history between runs; history=off: never
    bool mouse = true;        // ask the terminal for mouse reports; mouse=off: never
    bool select_dirs = false; // select_dirs=on: gray plus and minus patterns take directories too
    bool filter_keep = false; // filter_keep=on: a panel's filter stays when it changes directory
    PathStyle paths =
        PATH_STYLE_POSIX;     // paths=drives: drive letters and the look that goes with them
    bool fresh_shell = false; // shell=fresh: a new $SHELL -c for every typed line
    bool trash = true;        // F8 moves to the trash; trash=off: F8 deletes for good
    std::vector<Association> associations; // in the order of the file
};

extern Settings settings;

// Sets the defaults, finds qz.ini for the program started as program_name and parses
// every line; the messages for bad directives are kept in config_report for the caller.
void read_configuration(const char* program_name);
// The keys of the directives qz.ini takes, in the order the parser tries them; a directive
// with any other key is a bad one.
const std::vector<std::string_view>& config_keys();
// Parses one line without its line end: a directive, an association, or nothing.
void parse_config_line(std::string_view line);
// The built-in defaults (qz's own viewer, the Linux editor, the background prefix); the line count
// starts again at 0.
void config_set_defaults();

// What the search for qz.ini looks at, gathered once so that tests can give their own.
struct ConfigSearch {
    std::string program_name; // argv[0]
    std::string path_list;    // PATH, entries separated by ":"
    std::string self_exe;     // the running binary (/proc/self/exe); empty when unknown
    std::string config_home;  // $XDG_CONFIG_HOME, else ~/.config; empty when neither is known
};

// The search as the process's environment gives it.
ConfigSearch config_search_from_environment(const char* program_name);
// The program's own file: argv[0] when it holds a "/", else the first match on PATH, else
// the running binary; empty when none exists.
std::string config_find_program(const ConfigSearch& search);
// Opens the settings file: the program name (when it holds a "/") cut at its last "." (not
// one of a "./" or "../") plus ".ini", else the ".ini" beside the program's file, else
// config_home/qz/qz.ini. Only readable regular files
// count. Returns the descriptor (close-on-exec) and stores the path, or -1.
int config_open_file(const ConfigSearch& search, std::string* path);
// Parses the whole file in pieces of at most 98 characters (CR before LF and a final
// Ctrl-Z dropped), each piece a line of its own. Only the first three bad directives get
// a message each, which names the file as file_name and the line, so that the user can
// mend it; one more message then gives the count of the rest.
void config_read_file(int fd, const std::string& file_name = "qz.ini");

// What parsing did besides the settings: the messages for bad directives, in order, for
// the caller to show one box each; every numlock=on is counted (the caller switches Num
// Lock on when any was met).
struct ConfigReport {
    std::vector<std::string> messages;
    int numlock_switches = 0;
    std::string file; // the file the messages name, as they name it
};
extern ConfigReport config_report;
// A message of the report in at most `cells` cells: the file's name in it is shortened
// where the whole does not fit, the words around it kept whole.
std::string config_fit_message(const std::string& message, int cells);
