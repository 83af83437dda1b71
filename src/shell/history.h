// CommandHistory: a ring of the last 500 command lines, for recall and completion.
#pragma once

#include <cstddef>
#include <string>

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
// True when a line was added since the history was emptied or loaded.
bool history_changed();
// Writes the entries, oldest first, one a line (those history_line_storable refuses are
// left out): to a new file beside path, made mode 0600, synced, then renamed over path.
// Missing directories on the way are made mode 0700. Returns 0, or -1 (the old file
// stays as it was).
int history_save(const std::string& path, size_t max_bytes);
