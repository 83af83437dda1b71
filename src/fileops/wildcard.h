// Matching names against the patterns of selection and of associations.
#pragma once

#include <string>

// The name against a pattern with * and ?, compared character by character (a valid UTF-8
// sequence is one character, a stray byte another), letters without case by simple case
// folding and nothing else folded. A * facing a * in the name is taken as that character.
// Time grows with pattern length times name length, whatever the stars. With with_case,
// letters are compared as they are.
bool wildcard_match(const std::string& pattern, const std::string& name, bool with_case = false);
