// The key map: folded key codes to actions, with the conditions under which they act.
#include "shell/keymap.h"

namespace {

constexpr KeyBinding KEY_MAP[] = {
    {5, KeyCondition::ALWAYS, KeyAction::HISTORY_OLDER},          // Ctrl-E
    {8, KeyCondition::ALWAYS, KeyAction::LINE_BACKSPACE},         // Backspace
    {9, KeyCondition::ALWAYS, KeyAction::SWITCH_PANEL},           // Tab
    {10, KeyCondition::ALWAYS, KeyAction::COMPLETE_OR_INSERT},    // Ctrl-Enter, Ctrl-J
    {12, KeyCondition::ALWAYS, KeyAction::TOGGLE_INFO},           // Ctrl-L
    {13, KeyCondition::ALWAYS, KeyAction::EXECUTE},               // Enter
    {15, KeyCondition::ALWAYS, KeyAction::TOGGLE_PANELS},         // Ctrl-O
    {18, KeyCondition::PANELS_SHOWN, KeyAction::REREAD},          // Ctrl-R
    {24, KeyCondition::ALWAYS, KeyAction::HISTORY_NEWER},         // Ctrl-X
    {27, KeyCondition::ALWAYS, KeyAction::LINE_CLEAR},            // Esc
    {28, KeyCondition::PANELS_SHOWN, KeyAction::GO_TO_ROOT},      // Ctrl-Backslash
    {1028, KeyCondition::ALWAYS, KeyAction::EXECUTE_BACKGROUND},  // Alt-Enter
    {1059, KeyCondition::ALWAYS, KeyAction::HELP},                // F1
    {1061, KeyCondition::PANELS_SHOWN, KeyAction::VIEW},          // F3
    {1062, KeyCondition::PANELS_SHOWN, KeyAction::EDIT},          // F4
    {1063, KeyCondition::PANELS_SHOWN, KeyAction::COPY},          // F5
    {1064, KeyCondition::PANELS_SHOWN, KeyAction::MOVE},          // F6
    {1065, KeyCondition::PANELS_SHOWN, KeyAction::MAKE_DIRECTORY}, // F7
    {1066, KeyCondition::PANELS_SHOWN, KeyAction::DELETE},        // F8
    {1068, KeyCondition::ALWAYS, KeyAction::QUIT},                // F10
    {1071, KeyCondition::PANELS_SHOWN, KeyAction::CURSOR_FIRST},  // Home
    {1072, KeyCondition::PANELS_SHOWN, KeyAction::CURSOR_UP},     // Up
    {1072, KeyCondition::PANELS_HIDDEN, KeyAction::HISTORY_OLDER},
    {1073, KeyCondition::PANELS_SHOWN, KeyAction::PAGE_UP},       // PgUp
    {1075, KeyCondition::ALWAYS, KeyAction::LINE_LEFT},           // Left
    {1077, KeyCondition::ALWAYS, KeyAction::LINE_RIGHT},          // Right
    {1079, KeyCondition::PANELS_SHOWN, KeyAction::CURSOR_LAST},   // End
    {1080, KeyCondition::PANELS_SHOWN, KeyAction::CURSOR_DOWN},   // Down
    {1080, KeyCondition::PANELS_HIDDEN, KeyAction::HISTORY_NEWER},
    {1081, KeyCondition::PANELS_SHOWN, KeyAction::PAGE_DOWN},     // PgDn
    {1082, KeyCondition::PANELS_SHOWN, KeyAction::MARK},          // Ins
    {1083, KeyCondition::ALWAYS, KeyAction::LINE_DELETE},         // Del
    {1104, KeyCondition::ALWAYS, KeyAction::CHOOSE_LEFT_DRIVE},   // Alt-F1
    {1105, KeyCondition::ALWAYS, KeyAction::CHOOSE_RIGHT_DRIVE},  // Alt-F2
    {1117, KeyCondition::ALWAYS, KeyAction::LINE_END},            // Ctrl-End
    {1118, KeyCondition::PANELS_SHOWN, KeyAction::ENTER_DIRECTORY}, // Ctrl-PgDn
    {1119, KeyCondition::ALWAYS, KeyAction::LINE_HOME},           // Ctrl-Home
    {1132, KeyCondition::PANELS_SHOWN, KeyAction::PARENT_DIRECTORY}, // Ctrl-PgUp
};

// Scan codes of the letter keys a to z of the PC keyboard.
constexpr int LETTER_SCAN_CODES[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

constexpr int ALT_1 = 1120;
constexpr int ALT_9 = 1128;
constexpr int ALT_0 = 1129;

bool condition_holds(KeyCondition when, bool both_hidden) {
    switch (when) {
    case KeyCondition::ALWAYS:
        return true;
    case KeyCondition::PANELS_SHOWN:
        return !both_hidden;
    case KeyCondition::PANELS_HIDDEN:
        return both_hidden;
    }
    return false;
}

} // namespace

int keymap_fold(int ch, int scan) { return ch != 0 ? ch : KEY_EXTENDED + scan; }

KeyAction keymap_lookup(int code, bool both_hidden, int* search_char) {
    if (code >= ALT_1 && code <= ALT_9) {
        *search_char = code - 1071;
        return KeyAction::QUICK_SEARCH;
    }
    if (code == ALT_0) {
        *search_char = '0';
        return KeyAction::QUICK_SEARCH;
    }
    bool listed = false;
    for (const KeyBinding& binding : KEY_MAP) {
        if (binding.code != code)
            continue;
        listed = true;
        if (condition_holds(binding.when, both_hidden))
            return binding.action;
    }
    if (listed)
        return KeyAction::NONE;
    for (int letter = 0; letter < 26; letter++) {
        if (code - KEY_EXTENDED == LETTER_SCAN_CODES[letter]) {
            *search_char = 'a' + letter;
            return KeyAction::QUICK_SEARCH;
        }
    }
    return KeyAction::NONE;
}
