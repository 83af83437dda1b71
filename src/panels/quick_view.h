// The quick view: one panel's frame and list area showing what stands under the other
// panel's bar, a file's first screen as the viewer shows it (text or hex) or a directory's
// counts. It follows that bar and never holds the keys: everything is read on the worker,
// and nothing is read for an entry that a key already waiting moves the bar past.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "dialogs/view_document.h"
#include "panels/panels.h"
#include "platform/worker.h"

// A directory's count as the worker makes it, read by the main thread at any time.
struct QuickViewCount {
    std::atomic<uint64_t> files{0}; // entries that are not directories
    std::atomic<uint64_t> directories{0};
    std::atomic<uint64_t> bytes{0}; // of the regular files, a file of several names once
    std::atomic<bool> done{false};
};

// What the quick view shows; held by the panel it is shown in (Panel::quick_view).
struct PanelQuickView {
    bool focused = false; // the keys go to it (Tab)
    // The entry followed: the active panel's directory, the entry's name and the listing it
    // was read in (a re-read is another listing); empty name: nothing under the bar.
    std::string host_dir;
    std::string name;
    const void* listing = nullptr;
    bool directory = false;
    bool special = false; // a device, fifo or socket as the listing knows it: never opened
    bool started = false; // the open or the count of the entry has begun
    std::unique_ptr<ViewDocument> doc;
    std::shared_ptr<QuickViewCount> count;
    WorkHandle count_job;

    PanelQuickView() = default;
    PanelQuickView(const PanelQuickView&) = delete;
    PanelQuickView& operator=(const PanelQuickView&) = delete;
    ~PanelQuickView();
};

// How long the first screen of a file just opened is waited for before "Reading..." shows
// (a key that arrives meanwhile ends the wait at once). Tests of a slow file raise it.
extern int quick_view_grace_ms;

// Ctrl-Q: the panel that is not active becomes the quick view of the active one's bar; a
// quick view shown (on either side) turns back into its listing.
void quick_view_toggle(PanelPair* panels);
// The panel shown as the quick view, or null.
Panel* quick_view_panel(PanelPair* panels);
// Follows the active panel's bar: on another entry than the one shown, the document or
// count of the old one is given up (never waited for) and the new one's begun on the
// worker, unless a key is already waiting; its first screen is waited for as long as
// quick_view_grace_ms while no key comes. A quick view whose side became the active one
// turns back into its listing. Called before each wait for a key.
void quick_view_follow(PanelPair* panels);
// The descriptor readable while the quick view's jobs have news: one for the whole run, so
// the main loop watches it once whatever is shown.
int quick_view_event_fd();
// Takes the news of the quick view's jobs and draws what arrived.
void quick_view_take_events(PanelPair* panels);
// Tab: the keys go to the quick view (on) or back to the panels (off); its title shows it.
void quick_view_focus(PanelPair* panels, bool on);
// True while the keys go to the quick view.
bool quick_view_focused(PanelPair* panels);
// A key while the quick view has the focus: the viewer's moves (rows, pages, start, end,
// sideways), F2 wrap and F4 hex; false for any other key.
bool quick_view_key(PanelPair* panels, int ch, int scan);
// Draws the panel shown as the quick view: its frame and title, the rows and the status
// row. The panels' drawing comes here for a panel in that mode.
void quick_view_draw(Panel* panel);
