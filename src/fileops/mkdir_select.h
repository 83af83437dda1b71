// F7 makes a directory; gray plus and gray minus mark and unmark files by a pattern.
#pragma once

#include <string>

#include "panels/panel.h"

void make_directory(Panel* panel);
// mode 1 marks, -1 unmarks the files whose names match the pattern asked for.
void select_group(Panel* panel, int mode);
// The name against a pattern with * and ?, letters compared without case.
bool wildcard_match(const std::string& pattern, const std::string& name);
