// The colours the program draws in, named once: IBM attributes, background in the high
// nibble and foreground in the low one.
#pragma once

constexpr int COLOR_BLANK = 0x00;         // black on black: a frameless window before it is written
constexpr int COLOR_PLAIN = 0x07;         // light grey on black: the command line
constexpr int COLOR_PANEL = 0x1B;         // light cyan on blue: frames, entries, the info window
constexpr int COLOR_PANEL_MARKED = 0x1E;  // yellow on blue: marked entries, the info's figures
constexpr int COLOR_PANEL_WARNING = 0x1C; // light red on blue: a broken link, a byte no UTF-8
constexpr int COLOR_BAR = 0x30;           // black on cyan: the cursor bar
constexpr int COLOR_BAR_WARNING = 0x34;   // red on cyan: the same under the cursor bar
constexpr int COLOR_BAR_MARKED = 0x3E;    // yellow on cyan: the cursor bar on a marked entry
constexpr int COLOR_TITLE_HIGHLIGHT = 0x30; // black on cyan: the active panel's path
constexpr int COLOR_FIELD = 0x30;           // black on cyan: an input field
constexpr int COLOR_KEY_LABEL = 0x30;       // black on cyan: the key bar's labels
constexpr int COLOR_KEY_NUMBER = 0x07;      // light grey on black: the key bar's numbers
constexpr int COLOR_WARNING = 0x4F;         // white on red: message boxes, the last delete question
constexpr int COLOR_BOX = 0x70;             // black on light grey: input, progress and choice boxes
constexpr int COLOR_QUESTION = 0x70;        // black on light grey: the delete questions
constexpr int COLOR_BOX_TITLE = 0x7F;       // white on light grey: the text box's title
constexpr int COLOR_VIEWER_TEXT = 0x17;    // light grey on blue: the viewer's text
constexpr int COLOR_VIEWER_WARNING = 0x1C; // light red on blue: a byte no UTF-8, a control's glyph
constexpr int COLOR_VIEWER_DIM = 0x13;     // cyan on blue: the offsets of hex rows
constexpr int COLOR_VIEWER_MATCH = 0x30;   // black on cyan: the match found
constexpr int COLOR_VIEWER_TITLE = 0x30;   // black on cyan: the viewer's title row
