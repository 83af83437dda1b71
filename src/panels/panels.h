// The two panels together with the side that is active: what every operation that looks
// at both panels (copy to the other side, switching, hiding both) is given.
#pragma once

#include "panels/panel.h"

// The left (0) and right (1) panel and which of them is active.
struct PanelPair {
    Panel sides[2];
    int active = 0; // the active side (set by activate_panel)
};

// Takes the results of the work done off the main thread (KEY_WORK_EVENT from the
// keyboard) to the panels they belong to: a listing that arrived is drawn, a count that
// grew is shown, details and figures that arrived are drawn.
void panels_take_work_events(PanelPair* panels);
// True while either panel waits for a read.
bool panels_any_waiting(const PanelPair* panels);

// The active panel.
inline Panel* panels_active(PanelPair* panels) {
    return &panels->sides[panels->active];
}
// The panel that is not active.
inline Panel* panels_other(PanelPair* panels) {
    return &panels->sides[1 - panels->active];
}
