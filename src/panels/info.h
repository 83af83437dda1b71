// The information window over the other half of the screen: version, drive figures,
// the space the listed files take, the panel's path, how the last command ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panels/panel.h"
#include "platform/mounts.h"

// How the last command line the user ran ended, as the information window shows it.
struct InfoCommandEnd {
    bool ran = false;    // a command line has run in this run of the program
    bool killed = false; // it was ended by a signal: code is the signal's number
    int code = -1;       // its exit status (or signal); -1 when it is not known
};
// Set by the code that runs command lines, before the panels come back; read when the window
// is filled.
extern InfoCommandEnd info_last_command;

// The window's line for how a command ended: "Last command: exit status 1", "Last command:
// killed by signal 9"; empty when none ran.
std::string info_command_end_line(const InfoCommandEnd& end);
// Opens the panel's information window over the other half of the screen (the panel is on
// side 0, left, or 1, right), or closes it where it is open.
void toggle_info(Panel* panel, int side);
void fill_info(Panel* panel);
// The panel's entries that are files: ".." and the directories are not counted.
int info_file_count(const Panel* panel);
// Bytes the panel's files take on a file system with allocation units of `unit` bytes
// (each file rounded up to whole units, an empty file one unit; directories nothing).
// Counts the details read so far.
uint64_t info_used_bytes(const Panel* panel, uint64_t unit);
// The lines that name a file system at the default look, each in at most cells cells:
// "Type ext4, device /dev/sda1" and "Mounted on /home" (the names shortened where long);
// none for no mount.
std::vector<std::string> info_file_system_lines(const MountEntry* mount, int cells);
// Writes the figures once they have arrived (after fill_info said it was reading them).
void info_write_figures(Panel* panel);
