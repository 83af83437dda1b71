// CommandHistory: a ring of the last 500 command lines, each slot owning its copy.
#include "shell/history.h"

namespace {

std::string history_slots[HISTORY_SLOTS];
int history_last = -1; // slot of the newest entry; -1 while none was added
int history_used = 0;  // entries held, 0 to 500

} // namespace

void history_clear() {
    for (std::string& slot : history_slots) {
        slot.clear();
        slot.shrink_to_fit();
    }
    history_last = -1;
    history_used = 0;
}

void add_history(const std::string& line) {
    history_last = (history_last + 1) % HISTORY_SLOTS;
    if (history_used < HISTORY_SLOTS)
        history_used++;
    history_slots[history_last] = line;
}

int history_count() {
    return history_used;
}

const std::string& history_entry(int age) {
    static const std::string none;
    if (age < 0 || age >= history_used)
        return none;
    int slot = history_last - age;
    if (slot < 0)
        slot += HISTORY_SLOTS;
    return history_slots[slot];
}
