// Names shortened to the room a box has, so that a question's own words and its fields
// always stay on the screen, however long the name it shows.
#pragma once

#include <string>

// The widest text a message box shows whole, its frame on the screen (74 on 80 columns).
int fit_message_room();
// The widest interior of a box centred on the screen, its frame on the screen (78 on 80
// columns).
int fit_box_room();
// The name as a box shows it in at most `cells` cells: whole when it fits, else the head
// that fits in one cell less followed by the pointer, as the panels cut their names.
std::string fit_name(const std::string& name, int cells);
// before + name + after in at most `cells` cells: only the name is shortened, the words
// around it always stay whole.
std::string fit_text(const std::string& before, const std::string& name, const std::string& after,
                     int cells);
// The path as a box shows it in at most `cells` cells: whole when it fits, else the left
// pointer followed by the tail that fits in one cell less, so that the name at its end stays.
std::string fit_path(const std::string& path, int cells);
// before + path + after in at most `cells` cells: only the path is shortened, by its head.
std::string fit_text_path(const std::string& before, const std::string& path,
                          const std::string& after, int cells);
