// The key map: folded codes to actions, with the shown/hidden conditions.
#include <gtest/gtest.h>

#include "shell/keymap.h"

namespace {

// Checks the two steps from a key press to an action: keymap_fold joins a character and a scan
// code into one int, and keymap_lookup turns that int, with whether both panels are hidden, into a
// KeyAction. The table holds codes that are already folded, so a fault in folding doesn't disturb
// the lookup test.
struct LookupCase {
    int code;
    bool both_hidden;
    KeyAction action;
    int search_char; // 0 when not a quick search
};

TEST(Keymap, LookupTable) {
    const LookupCase cases[] = {
        {5, false, KeyAction::HISTORY_OLDER, 0},
        {24, true, KeyAction::HISTORY_NEWER, 0},
        {1072, false, KeyAction::CURSOR_UP, 0},
        {1072, true, KeyAction::HISTORY_OLDER, 0},
        {1080, false, KeyAction::CURSOR_DOWN, 0},
        {1080, true, KeyAction::HISTORY_NEWER, 0},
        {1071, true, KeyAction::NONE, 0}, // Home does nothing while both panels are hidden
        {1082, true, KeyAction::NONE, 0}, // Ins
        {1063, true, KeyAction::NONE, 0}, // F5
        {1066, false, KeyAction::DELETE, 0},
        {18, true, KeyAction::NONE, 0},   // Ctrl-R
        {28, true, KeyAction::NONE, 0},   // Ctrl-Backslash
        {1132, true, KeyAction::NONE, 0}, // Ctrl-PgUp
        {1118, true, KeyAction::NONE, 0}, // Ctrl-PgDn
        {13, true, KeyAction::EXECUTE, 0},
        {1028, true, KeyAction::EXECUTE_BACKGROUND, 0},
        {1059, true, KeyAction::HELP, 0},
        {12, true, KeyAction::TOGGLE_INFO, 0},
        {15, true, KeyAction::TOGGLE_PANELS, 0},
        {17, false, KeyAction::QUICK_VIEW, 0}, // Ctrl-Q
        {17, true, KeyAction::NONE, 0},
        {1104, true, KeyAction::CHOOSE_LEFT_DRIVE, 0},
        {1105, false, KeyAction::CHOOSE_RIGHT_DRIVE, 0},
        {1110, false, KeyAction::FIND_FILE, 0}, // Alt-F7
        {1110, true, KeyAction::NONE, 0},
        {1068, true, KeyAction::QUIT, 0},
        {1060, false, KeyAction::NONE, 0}, // F2 is labelled but does nothing
        {1067, false, KeyAction::NONE, 0}, // F9
        {1120, true, KeyAction::QUICK_SEARCH, '1'},
        {1128, false, KeyAction::QUICK_SEARCH, '9'},
        {1129, false, KeyAction::QUICK_SEARCH, '0'},
        {1000 + 0x1E, true, KeyAction::QUICK_SEARCH, 'a'},
        {1000 + 0x30, false, KeyAction::QUICK_SEARCH, 'b'},
        {1000 + 0x2C, false, KeyAction::QUICK_SEARCH, 'z'},
        {-124, false, KeyAction::NONE, 0}, // a character from 128 to 255 matches nothing
        {127, false, KeyAction::NONE, 0},
    };
    for (const LookupCase& c : cases) {
        // Starts at 0 for each row, so a character from an earlier quick search can't pass for
        // this row's.
        int search_char = 0;
        EXPECT_EQ(keymap_lookup(c.code, c.both_hidden, &search_char), c.action)
            << "code " << c.code << " hidden " << c.both_hidden;
        // Other actions leave search_char unchecked; the 0 in their rows asserts nothing.
        if (c.action == KeyAction::QUICK_SEARCH) {
            EXPECT_EQ(search_char, c.search_char) << "code " << c.code;
        }
    }
}

TEST(Keymap, FoldsExtendedKeys) {
    // Character 0 marks an extended key, told by its scan code: 0x44 is 68, giving 1000 + 68 =
    // 1068.
    EXPECT_EQ(keymap_fold(0, 0x44), 1068);
    EXPECT_EQ(keymap_fold(13, 0x1C), 13);
    // A negative character comes back unchanged: only zero selects the scan code, not every value
    // below 1.
    EXPECT_EQ(keymap_fold(-124, 0), -124);
    // With both values zero the offset is still added, so the result is 1000 and not 0.
    EXPECT_EQ(keymap_fold(0, 0), 1000);
}

} // namespace
