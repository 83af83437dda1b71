// What a mouse event asks of the main loop: the panel, entry, key bar label or command-line
// cell under the pointer, as the layout places them and the panels stand, and double clicks.
#pragma once

#include "panels/panels.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"

// A second left click on the same entry within this many milliseconds opens it.
constexpr long long MOUSE_DOUBLE_CLICK_MS = 400;
// Entries the bar moves for one notch of the wheel.
constexpr int MOUSE_WHEEL_ENTRIES = 3;

enum class MouseCommand {
    NONE,           // nothing to do
    ACTIVATE,       // the panel becomes the active one
    POINT,          // and its bar goes to the entry
    OPEN,           // a double click: the bar there, then what Enter on an empty line does
    MARK,           // the bar there, the entry marked or unmarked (as Ins does)
    WHEEL,          // the panel active, its bar moved by delta entries one at a time
    KEY,            // what the key of the folded code does, as the key map says
    COMMAND_CURSOR, // the command line's cursor to the cell clicked
};

struct MousePlan {
    MouseCommand command = MouseCommand::NONE;
    int side = 0;   // the panel acted on
    int index = 0;  // the entry (POINT, OPEN, MARK)
    int delta = 0;  // WHEEL: entries, negative upwards
    int code = 0;   // KEY: the folded key code
    int column = 0; // COMMAND_CURSOR: the cell of the command line's row
};

// The last left click on an entry, for telling the second click of a double click.
struct MouseClick {
    bool valid = false;
    int side = 0;
    int index = 0;
    long long at_ms = 0;
};

// What the event asks for at the layout's cells, given the panels as they stand: a panel
// hidden or lying under the other one's information window takes no click. A left click on
// an entry is kept in *last, and the next one there within MOUSE_DOUBLE_CLICK_MS is OPEN;
// every other event forgets it.
MousePlan mouse_plan(const Layout& layout, const PanelPair& panels, const MouseEvent& event,
                     MouseClick* last);
