// The information window over the other half of the screen: version, drive figures,
// the space the listed files take, the panel's path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panels/panel.h"
#include "platform/mounts.h"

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
