// The centred red message box that shows one line and returns the key pressed.
#pragma once

// Shows the text in a centred box on the message row, waits for one key and returns its character
// code as read_key gives it (0 for an extended key, negative for codes 128 to 255).
int show_message(const char* text);
// Waits for one key through read_key and returns what it gives; a failed read is shown
// as "Error reading keyboard" in a message box (which reads its own key here) and the wait
// goes on. A failure inside the boxes of two failures ends the program: Esc, as at shut-down.
int message_read_key(int* scan = nullptr);
