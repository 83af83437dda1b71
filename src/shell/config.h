// The settings read from qz.ini once at start-up, and the associations of file patterns
// with commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Association {
    std::string pattern;
    std::string command;
};

struct Settings {
    std::string viewer;     // F3: the command, then a blank and the name
    std::string editor;     // F4, the same way
    std::string right;      // the right panel's directory at start-up; empty: the current one
    bool numlock = false;   // Num Lock on while reading, on taking the keyboard, before children
    std::string help;       // F1 runs "view %s" with it; empty: F1 does nothing
    std::string background; // prefix of Alt-Enter, with its trailing blank
    bool hidden = false;    // list entries with the hidden attribute
    std::vector<Association> associations; // in the order of the file
};

extern Settings settings;

// Sets the defaults, finds qz.ini for the program started as program_name and parses
// every line (messages for bad directives appear as they are met).
void read_configuration(const char* program_name);
// Parses one line without its line end: a directive, an association, or nothing.
void parse_config_line(std::string_view line);
// The built-in defaults (the Linux viewer, editor and background prefix).
void config_set_defaults();
