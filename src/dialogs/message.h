// The centred red message box that shows one line and returns the key pressed.
#pragma once

#include <string_view>

#include "textwin/keyboard.h"

// Shows the text in a centred box on the message row, waits for one key and returns its character
// code as read_key gives it (0 for an extended key, negative for codes 128 to 255). A text
// that ends in its answers, "(y/n)" or "(Yes/No/All)", is answered by a left click on one
// of them too, as the key of its first letter (in small letters); any other click is
// nothing, and the box waits on.
int show_message(const char* text);
// The key an answer stands for (its first letter, small) where the text ends in its
// answers, "(y/n)" or "(Yes/No/All)", and `cell`, counted from the text's first cell, lies
// on one of them; 0 for any other cell or text.
int message_answer_at(std::string_view text, int cell);
// Waits for one key through read_key and returns what it gives; a failed read is shown
// as "Error reading keyboard" in a message box (which reads its own key here) and the wait
// goes on. A failure inside the boxes of two failures ends the program: Esc, as at shut-down.
// With resize_ends_wait, a resize ends the wait as read_key_or_resize says.
int message_read_key(int* scan = nullptr, bool resize_ends_wait = false);
// As message_read_key, with mouse events handed out too where mouse is not null
// (read_key_or_mouse); with resize_ends_wait, a resize ends the wait as read_key_or_resize
// says; and KEY_WORK_EVENT when event_fd (not -1) is readable before a key arrives
// (read_key_or_event), with or without resize_ends_wait.
int message_read_input(int* scan, MouseEvent* mouse, bool resize_ends_wait = false,
                       int event_fd = -1);
