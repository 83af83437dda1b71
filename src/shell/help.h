// The program's own help: its keys and its settings, as F1 shows them.
#pragma once

#include <string>
#include <vector>

#include "dialogs/text_box.h"

// The help text: headings, keys and settings with what they do, and a few sentences.
std::vector<TextBoxParagraph> help_paragraphs();
// The help text in rows of at most `width` cells, as the help box of that width shows it.
std::vector<std::string> help_lines(int width);
// F1 without a help setting: the help text in a scrolling box until Esc, F1 or F10.
void show_builtin_help();
