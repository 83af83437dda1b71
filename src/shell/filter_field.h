// The filter field of a panel (Ctrl-F): the keys typed into it on the bottom border, and
// the matcher of the names it keeps.
#pragma once

#include <functional>
#include <string>

#include "panels/panel.h"

// What keeps a name for the filter text: the name holds the text, letters without case,
// * and ? as the patterns of wildcard_match take them.
std::function<bool(const char*)> filter_field_matcher(const std::string& text);
// Sets the panel's filter to text (empty: none) and draws the panel with it.
void filter_field_set(Panel* panel, const std::string& text);
// Opens the field on the panel's bottom border.
void filter_field_open(Panel* panel);
// A key while the panel's field is open: typed text goes into the filter, Backspace takes
// its last character off, Enter keeps the filter and leaves the field, Esc clears it and
// leaves it. Any other key leaves the field, the filter kept: false, and the key goes on to
// do what it does.
bool filter_field_key(Panel* panel, int code, const std::string& typed);
// Leaves the field where it is open, the filter kept.
void filter_field_close(Panel* panel);
