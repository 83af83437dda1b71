// CommandHistory: a ring of the last 500 command lines, for recall and completion.
#pragma once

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
