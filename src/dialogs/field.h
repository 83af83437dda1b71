// The single-line input field used for destinations, new directory names and patterns.
#pragma once

#include <functional>
#include <string>

#include "textwin/window.h"

// Lets the user edit text in place at interior (column, row) of an open window; the
// field reaches to one cell short of the window's right edge and scrolls sideways.
// max_length is the most bytes typing or a paste can produce, never cutting a character
// (a longer pre-filled text can be shortened, not lengthened); a paste that does not
// fit is refused whole with a notice. Returns 0 on Enter, -1 on Esc (text is then the
// initial text again).
// Every other extended key (character 0) is handed to other_key where one is given, with its
// scan code: a box's own keys (the options of a search) while its field is edited.
// With moves, Tab and Down end the field with EDIT_FIELD_NEXT, Shift-Tab and Up with
// EDIT_FIELD_PREVIOUS (the text as typed): a box of several fields goes to another.
constexpr int EDIT_FIELD_NEXT = 1;
constexpr int EDIT_FIELD_PREVIOUS = 2;
int edit_field(std::string& text, int column, int row, int max_length, Window* window,
               const std::function<void(int scan)>& other_key = nullptr, bool moves = false);
