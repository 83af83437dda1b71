// What a mouse event asks of the main loop: a table of events over two panels, at the base
// size and a larger one, and the timing of double clicks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys.h"
#include "shell/keymap.h"
#include "shell/mouse.h"

namespace {

// Two shown panels of `count` entries, the left one scrolled to `top`.
PanelPair make_panels(int count, int top = 0) {
    PanelPair panels;
    for (Panel& panel : panels.sides) {
        panel.visible = true;
        panel.count = count;
    }
    // Only the left list is scrolled; the right one keeps its default top. Fields not set here
    // keep the defaults of PanelPair.
    panels.sides[0].top = top;
    return panels;
}

// The time matters only for double clicks, so tests of single events leave it at 0.
MouseEvent event(MouseButton button, int x, int y, long long at_ms = 0) {
    MouseEvent mouse;
    mouse.button = button;
    mouse.x = x;
    mouse.y = y;
    mouse.at_ms = at_ms;
    return mouse;
}

// A plan as text, with the fields its command uses.
std::string shown(const MousePlan& plan) {
    const std::string side = std::to_string(plan.side);
    // Without a default label a compiler can warn about a command that has no case here. Such a
    // plan comes out as "?", which matches no expected text in the tables.
    switch (plan.command) {
    case MouseCommand::NONE:
        return "none";
    case MouseCommand::ACTIVATE:
        return "activate " + side;
    case MouseCommand::POINT:
        return "point " + side + " " + std::to_string(plan.index);
    case MouseCommand::OPEN:
        return "open " + side + " " + std::to_string(plan.index);
    case MouseCommand::MARK:
        return "mark " + side + " " + std::to_string(plan.index);
    case MouseCommand::WHEEL:
        return "wheel " + side + " " + std::to_string(plan.delta);
    case MouseCommand::KEY:
        return "key " + std::to_string(plan.code);
    case MouseCommand::COMMAND_CURSOR:
        return "command line " + std::to_string(plan.column);
    }
    return "?";
}

std::string key(int scan) {
    // Goes through the same folding as a key press, so a click on the key bar is expected to give
    // the very code that the key itself gives.
    return "key " + std::to_string(keymap_fold(0, scan));
}

// What stands for an information window: the plan only asks whether there is one.
Window info_window_stand_in{};

TEST(MousePlan, CellsAndButtonsToWhatTheyDo) {
    // How the panels stand when the event arrives: ten entries each, the left one moved down a
    // longer list, an information window owned by the left panel, or both panels hidden.
    enum Panels { PLAIN, SCROLLED, LEFT_INFO, HIDDEN };
    // Rows count from 0 and row 0 is the title, so an entry's index is row - 1 + top: row 4 gives
    // 3, or 8 when the list is scrolled to 5, and row 37 of the larger screen gives 41. Ten
    // entries end at row 10; from row 11 on a click only activates the panel. The command line and
    // the key bar are the last two rows, 23 and 24 of 25 or 41 and 42 of 43.
    const struct {
        const char* what;
        int cols, rows;
        Panels panels;
        MouseEvent mouse;
        std::string expected;
    } cases[] = {
        {"an entry", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 5, 4), "point 0 3"},
        {"an entry of a scrolled list", 80, 25, SCROLLED, event(MOUSE_BUTTON_LEFT, 5, 4),
         "point 0 8"},
        {"the other panel's entry", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 60, 1), "point 1 0"},
        {"the last entry", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 38, 10), "point 0 9"},
        {"a row below the last entry", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 5, 11),
         "activate 0"},
        {"the title", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 60, 0), "activate 1"},
        {"the frame", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 0, 5), "activate 0"},
        {"the status row", 80, 25, PLAIN, event(MOUSE_BUTTON_RIGHT, 50, 21), "activate 1"},
        {"a right click on an entry", 80, 25, PLAIN, event(MOUSE_BUTTON_RIGHT, 45, 3), "mark 1 2"},
        {"a middle click on an entry", 80, 25, PLAIN, event(MOUSE_BUTTON_MIDDLE, 45, 3), "none"},
        {"the wheel down", 80, 25, PLAIN, event(MOUSE_WHEEL_DOWN, 45, 3), "wheel 1 3"},
        {"the wheel up over the frame", 80, 25, PLAIN, event(MOUSE_WHEEL_UP, 0, 22), "wheel 0 -3"},
        {"the panel under an information window", 80, 25, LEFT_INFO,
         event(MOUSE_BUTTON_LEFT, 45, 3), "none"},
        {"the wheel under an information window", 80, 25, LEFT_INFO, event(MOUSE_WHEEL_UP, 45, 3),
         "none"},
        {"the panel that owns the information window", 80, 25, LEFT_INFO,
         event(MOUSE_BUTTON_LEFT, 5, 3), "point 0 2"},
        {"hidden panels", 80, 25, HIDDEN, event(MOUSE_BUTTON_LEFT, 5, 3), "none"},
        {"8Delete", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 58, 24), key(KEY_SCAN_F8)},
        {"10Quit", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 75, 24), key(KEY_SCAN_F10)},
        {"1Help", 80, 25, HIDDEN, event(MOUSE_BUTTON_LEFT, 0, 24), key(KEY_SCAN_F1)},
        {"a right click on the key bar", 80, 25, PLAIN, event(MOUSE_BUTTON_RIGHT, 58, 24), "none"},
        {"the command line", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 9, 23), "command line 9"},
        {"the command line with the panels hidden", 80, 25, HIDDEN, event(MOUSE_BUTTON_LEFT, 9, 23),
         "command line 9"},
        {"the wheel on the command line", 80, 25, PLAIN, event(MOUSE_WHEEL_UP, 9, 23), "none"},
        {"past the layout", 80, 25, PLAIN, event(MOUSE_BUTTON_LEFT, 100, 5), "none"},
        {"a larger screen's entry", 132, 43, PLAIN, event(MOUSE_BUTTON_LEFT, 67, 37), "activate 1"},
        {"a larger screen's entry in a long list", 132, 43, SCROLLED,
         event(MOUSE_BUTTON_LEFT, 64, 37), "point 0 41"},
        {"a larger screen's 8Delete", 132, 43, PLAIN, event(MOUSE_BUTTON_LEFT, 95, 42),
         key(KEY_SCAN_F8)},
        {"a larger screen's command line", 132, 43, PLAIN, event(MOUSE_BUTTON_LEFT, 120, 41),
         "command line 120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so a window or a hidden panel from one case does not reach the
        // next.
        PanelPair panels = make_panels(10);
        // Sixty entries, so that row 37 of the larger screen still falls on one; with ten it would
        // lie below the list.
        if (c.panels == SCROLLED)
            panels = make_panels(60, 5);
        // The left panel owns the window, but it is the right one that stops answering: the window
        // lies over the opposite side, and the owner's entries can still be clicked.
        if (c.panels == LEFT_INFO)
            panels.sides[0].info_window = &info_window_stand_in;
        // This silences the panel area only. The command line and the key bar are expected to
        // answer as before.
        if (c.panels == HIDDEN)
            panels.sides[0].visible = panels.sides[1].visible = false;
        // A fresh memory of the last click for each case. All events here carry time 0, so with a
        // shared one two cases in a row on the same entry would pass for a double click.
        MouseClick last;
        EXPECT_EQ(shown(mouse_plan(layout_compute(c.cols, c.rows), panels, c.mouse, &last)),
                  c.expected);
    }
}

// A second left click on the same entry within 400 ms opens it; a third is a click again;
// anything else in between, another entry, the other panel or a longer wait, starts anew.
TEST(MousePlan, DoubleClicks) {
    // One layout and one pair of panels serve every case, as mouse_plan() only says what to do and
    // moves nothing. That is why row 4 is still entry 3 after a wheel event.
    const Layout layout = layout_compute(80, 25);
    const PanelPair panels = make_panels(10);
    // The limit is inclusive: 1400 - 1000 = 400 opens, 401 does not. The entry has to match but
    // not the column, so x 5 and then 9 is still a pair. An open uses the pair up: of three clicks
    // 100 ms apart the third only points. A click on another entry becomes the first of a new
    // pair, which the next click there completes.
    const struct {
        const char* what;
        std::vector<MouseEvent> events;
        std::string expected; // the plans, one after another
    } cases[] = {
        {"twice within the time",
         {event(MOUSE_BUTTON_LEFT, 5, 4, 1000), event(MOUSE_BUTTON_LEFT, 9, 4, 1400)},
         "point 0 3, open 0 3"},
        {"three times",
         {event(MOUSE_BUTTON_LEFT, 5, 4, 1000), event(MOUSE_BUTTON_LEFT, 5, 4, 1100),
          event(MOUSE_BUTTON_LEFT, 5, 4, 1200)},
         "point 0 3, open 0 3, point 0 3"},
        {"too slow",
         {event(MOUSE_BUTTON_LEFT, 5, 4, 1000), event(MOUSE_BUTTON_LEFT, 5, 4, 1401)},
         "point 0 3, point 0 3"},
        {"another entry, then that one twice",
         {event(MOUSE_BUTTON_LEFT, 5, 4, 1000), event(MOUSE_BUTTON_LEFT, 5, 5, 1100),
          event(MOUSE_BUTTON_LEFT, 5, 5, 1200)},
         "point 0 3, point 0 4, open 0 4"},
        {"the same row of the other panel",
         {event(MOUSE_BUTTON_LEFT, 5, 4, 1000), event(MOUSE_BUTTON_LEFT, 45, 4, 1100)},
         "point 0 3, point 1 3"},
        {"a right click in between",
         {event(MOUSE_BUTTON_LEFT, 5, 4, 1000), event(MOUSE_BUTTON_RIGHT, 5, 6, 1050),
          event(MOUSE_BUTTON_LEFT, 5, 4, 1100)},
         "point 0 3, mark 0 5, point 0 3"},
        {"the wheel in between",
         {event(MOUSE_BUTTON_LEFT, 5, 4, 1000), event(MOUSE_WHEEL_DOWN, 5, 4, 1050),
          event(MOUSE_BUTTON_LEFT, 5, 4, 1100)},
         "point 0 3, wheel 0 3, point 0 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for the whole sequence of one case: each call reads the click before it from here
        // and leaves its own for the next.
        MouseClick last;
        std::string plans;
        for (const MouseEvent& mouse : c.events)
            plans += (plans.empty() ? "" : ", ") + shown(mouse_plan(layout, panels, mouse, &last));
        // Comparing the joined plans checks their order and number as well, so a plan too many or
        // too few fails the case.
        EXPECT_EQ(plans, c.expected);
    }
}

} // namespace
