// The mouse's map from a cell to what the main loop does there: entries, frames, the
// command line and the labels of the key bar, and the timing of a double click.
#include "shell/mouse.h"

#include "platform/keys.h"
#include "shell/keymap.h"

namespace {

// The panel takes clicks: it is shown, it lists (no quick view is in its windows) and no
// information window of the other one lies over it.
bool panel_clickable(const PanelPair& panels, int side) {
    return panels.sides[side].visible && panels.sides[1 - side].info_window == nullptr &&
           panel_mode(&panels.sides[side]) == PanelMode::LISTING;
}

// A click or a wheel notch on a panel: its frame, a row without an entry, or an entry;
// last is the left click before it.
MousePlan panel_plan(const PanelPair& panels, const LayoutHit& hit, const MouseEvent& event,
                     const MouseClick& last) {
    MousePlan plan;
    plan.side = hit.side;
    if (event.button == MOUSE_WHEEL_UP || event.button == MOUSE_WHEEL_DOWN) {
        plan.command = MouseCommand::WHEEL;
        plan.delta = event.button == MOUSE_WHEEL_UP ? -MOUSE_WHEEL_ENTRIES : MOUSE_WHEEL_ENTRIES;
        return plan;
    }
    if (event.button != MOUSE_BUTTON_LEFT && event.button != MOUSE_BUTTON_RIGHT)
        return plan;
    const Panel& panel = panels.sides[hit.side];
    const int index = panel.top + hit.row;
    if (hit.kind != LAYOUT_HIT_LIST_ROW || index >= panel.count) {
        plan.command = MouseCommand::ACTIVATE;
        return plan;
    }
    plan.index = index;
    if (event.button == MOUSE_BUTTON_RIGHT) {
        plan.command = MouseCommand::MARK;
        return plan;
    }
    const bool second = last.valid && last.side == hit.side && last.index == index &&
                        event.at_ms - last.at_ms <= MOUSE_DOUBLE_CLICK_MS;
    plan.command = second ? MouseCommand::OPEN : MouseCommand::POINT;
    return plan;
}

} // namespace

MousePlan mouse_plan(const Layout& layout, const PanelPair& panels, const MouseEvent& event,
                     MouseClick* last) {
    MousePlan plan;
    const LayoutHit hit = layout_hit(layout, event.x, event.y);
    switch (hit.kind) {
    case LAYOUT_HIT_LIST_ROW:
    case LAYOUT_HIT_FRAME:
        if (panel_clickable(panels, hit.side))
            plan = panel_plan(panels, hit, event, *last);
        break;
    case LAYOUT_HIT_COMMAND_LINE:
        if (event.button == MOUSE_BUTTON_LEFT) {
            plan.command = MouseCommand::COMMAND_CURSOR;
            plan.column = hit.column;
        }
        break;
    case LAYOUT_HIT_KEY_LABEL:
        if (event.button == MOUSE_BUTTON_LEFT) {
            plan.command = MouseCommand::KEY;
            plan.code = keymap_fold(0, KEY_SCAN_F1 + hit.key);
        }
        break;
    case LAYOUT_HIT_NONE:
        break;
    }
    // Only a click that put the bar on an entry can be the first of a double click.
    if (plan.command == MouseCommand::POINT)
        *last = {true, plan.side, plan.index, event.at_ms};
    else
        *last = MouseClick{};
    return plan;
}
