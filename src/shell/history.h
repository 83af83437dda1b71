// CommandHistory: a ring of the last 500 command lines, for recall and completion.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr int HISTORY_SLOTS = 500;

// Empties the history.
void history_clear();
// Stores a copy of the line as the newest entry; the 501st replaces the oldest.
void add_history(const std::string& line);
// Number of entries, 0 to 500.
int history_count();
// The entry of the given age: 0 is the newest, history_count() - 1 the oldest.
const std::string& history_entry(int age);

// Where the history is kept between runs: $XDG_STATE_HOME/qz/history, where that variable
// holds an absolute path, else $HOME/.local/state/qz/history; empty when neither is known.
std::string history_file_path();
// True when a line may be kept in the file: at most max_bytes long, and no control
// character (C0, DEL, or a C1 control in its UTF-8 form).
bool history_line_storable(const std::string& line, size_t max_bytes);
// Empties the history and fills it from the file, oldest line first, so the ring ends
// with its newest 500; lines history_line_storable refuses are skipped, and no more of a
// long file is read than 500 such lines can take. Returns 0, or -1 when the file could
// not be read (a missing file gives -1 with an empty history).
int history_load(const std::string& path, size_t max_bytes);
// True when a line was added since the history was emptied, loaded or saved.
bool history_changed();
// The directory below which the history's missing directories may be made: $HOME where
// the history lies under it, else the directory that holds $XDG_STATE_HOME (which may be
// made, the path that leads to it not); empty when neither is known. Never made itself.
std::string history_state_base();
// The lines a save writes: the file's lines as they are now, then the lines this run
// added, of which the last 500 are kept. Repeated lines stay, as they do in the ring.
std::vector<std::string> history_merge(const std::vector<std::string>& file_lines,
                                       const std::vector<std::string>& run_lines);
// Saves the history: under the lock beside path, the file is read again and written
// (by state_file_write) with this run's added lines after its own, as history_merge gives
// them, so that a qz that saved in the meantime loses nothing; lines history_line_storable
// refuses are left out, and a file that is no regular file (a link to /dev/null) is not
// read. Missing directories between base (an existing directory above path, or empty:
// none are made) and path are made mode 0700. Returns 0, or -1 (the old file stays as it
// was, and the run's lines stay to be saved).
int history_save(const std::string& path, const std::string& base, size_t max_bytes);
