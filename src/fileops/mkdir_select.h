// F7 makes a directory; gray plus and gray minus mark and unmark files by a pattern.
#pragma once

#include <string>

#include "panels/panel.h"

// The selection pattern offered by gray plus and gray minus: SELECT_PATTERN_START at
// first, then the last one accepted; at most SELECT_PATTERN_LENGTH bytes.
constexpr int SELECT_PATTERN_LENGTH = 18;
constexpr const char SELECT_PATTERN_START[] = "*";

void make_directory(Panel* panel);
// mode 1 marks, -1 unmarks the files whose names match the pattern asked for (with
// directories, the directories too where the panel's look marks them: the select_dirs
// setting); the box offers *pattern, which keeps what the user accepts.
void select_group(Panel* panel, int mode, std::string* pattern, bool directories = false);
// What select_group does once the pattern is accepted: mode 1 marks, -1 unmarks every file
// (with directories, every entry but "..") whose name matches the pattern.
void select_group_mark(Panel* panel, int mode, const std::string& pattern,
                       bool directories = false);
