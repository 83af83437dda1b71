// The key map: folded key codes to actions, with the conditions under which they act.
#include "shell/keymap.h"

#include "platform/keys.h"

namespace {

// The folded code of an extended key.
constexpr int extended(int scan) {
    // Must stay the same sum that keymap_fold makes, or the extended rows of the map would never
    // match a key that was read.
    return KEY_EXTENDED + scan;
}

// Rows are tried from the top and the first one with the right code and a condition that holds
// wins, so a code may appear twice: Up moves the cursor with a panel shown and recalls history
// with both hidden. A row for Alt-0 to Alt-9 would never be reached, since keymap_lookup answers
// those before it looks here; a row for an Alt letter would take that letter away from the quick
// search.
constexpr KeyBinding KEY_MAP[] = {
    {key_ctrl_char('E'), KeyCondition::ALWAYS, KeyAction::HISTORY_OLDER},
    {KEY_CHAR_BACKSPACE, KeyCondition::ALWAYS, KeyAction::LINE_BACKSPACE},
    {KEY_CHAR_TAB, KeyCondition::ALWAYS, KeyAction::SWITCH_PANEL},
    {KEY_CHAR_CTRL_ENTER, KeyCondition::ALWAYS, KeyAction::COMPLETE_OR_INSERT}, // Ctrl-J too
    {key_ctrl_char('L'), KeyCondition::ALWAYS, KeyAction::TOGGLE_INFO},
    {KEY_CHAR_ENTER, KeyCondition::ALWAYS, KeyAction::EXECUTE},
    {key_ctrl_char('O'), KeyCondition::ALWAYS, KeyAction::TOGGLE_PANELS},
    {key_ctrl_char('Q'), KeyCondition::PANELS_SHOWN, KeyAction::QUICK_VIEW}, // IXON is off
    {key_ctrl_char('R'), KeyCondition::PANELS_SHOWN, KeyAction::REREAD},
    {key_ctrl_char('F'), KeyCondition::PANELS_SHOWN, KeyAction::FILTER},
    {key_ctrl_char('X'), KeyCondition::ALWAYS, KeyAction::HISTORY_NEWER},
    {KEY_CHAR_ESC, KeyCondition::ALWAYS, KeyAction::LINE_CLEAR},
    {key_ctrl_char('\\'), KeyCondition::PANELS_SHOWN, KeyAction::GO_TO_ROOT},
    {extended(KEY_SCAN_ENTER), KeyCondition::ALWAYS, KeyAction::EXECUTE_BACKGROUND}, // Alt-Enter
    {extended(KEY_SCAN_F1), KeyCondition::ALWAYS, KeyAction::HELP},
    {extended(KEY_SCAN_F3), KeyCondition::PANELS_SHOWN, KeyAction::VIEW},
    {extended(KEY_SCAN_F4), KeyCondition::PANELS_SHOWN, KeyAction::EDIT},
    {extended(KEY_SCAN_F5), KeyCondition::PANELS_SHOWN, KeyAction::COPY},
    {extended(KEY_SCAN_F6), KeyCondition::PANELS_SHOWN, KeyAction::MOVE},
    {extended(KEY_SCAN_F7), KeyCondition::PANELS_SHOWN, KeyAction::MAKE_DIRECTORY},
    {extended(KEY_SCAN_F8), KeyCondition::PANELS_SHOWN, KeyAction::DELETE},
    {extended(KEY_SCAN_SHIFT_F1 + 7), KeyCondition::PANELS_SHOWN, KeyAction::DELETE_FOR_GOOD},
    {extended(KEY_SCAN_F10), KeyCondition::ALWAYS, KeyAction::QUIT},
    {extended(KEY_SCAN_HOME), KeyCondition::PANELS_SHOWN, KeyAction::CURSOR_FIRST},
    {extended(KEY_SCAN_UP), KeyCondition::PANELS_SHOWN, KeyAction::CURSOR_UP},
    {extended(KEY_SCAN_UP), KeyCondition::PANELS_HIDDEN, KeyAction::HISTORY_OLDER},
    {extended(KEY_SCAN_PGUP), KeyCondition::PANELS_SHOWN, KeyAction::PAGE_UP},
    {extended(KEY_SCAN_LEFT), KeyCondition::ALWAYS, KeyAction::LINE_LEFT},
    {extended(KEY_SCAN_RIGHT), KeyCondition::ALWAYS, KeyAction::LINE_RIGHT},
    {extended(KEY_SCAN_END), KeyCondition::PANELS_SHOWN, KeyAction::CURSOR_LAST},
    {extended(KEY_SCAN_DOWN), KeyCondition::PANELS_SHOWN, KeyAction::CURSOR_DOWN},
    {extended(KEY_SCAN_DOWN), KeyCondition::PANELS_HIDDEN, KeyAction::HISTORY_NEWER},
    {extended(KEY_SCAN_PGDN), KeyCondition::PANELS_SHOWN, KeyAction::PAGE_DOWN},
    {extended(KEY_SCAN_INS), KeyCondition::PANELS_SHOWN, KeyAction::MARK},
    {extended(KEY_SCAN_DEL), KeyCondition::ALWAYS, KeyAction::LINE_DELETE},
    {extended(KEY_SCAN_ALT_F1), KeyCondition::ALWAYS, KeyAction::CHOOSE_LEFT_DRIVE},
    {extended(KEY_SCAN_ALT_F2), KeyCondition::ALWAYS, KeyAction::CHOOSE_RIGHT_DRIVE},
    {extended(KEY_SCAN_ALT_F7), KeyCondition::PANELS_SHOWN, KeyAction::FIND_FILE},
    {extended(KEY_SCAN_CTRL_END), KeyCondition::ALWAYS, KeyAction::LINE_END},
    {extended(KEY_SCAN_CTRL_PGDN), KeyCondition::PANELS_SHOWN, KeyAction::ENTER_DIRECTORY},
    {extended(KEY_SCAN_CTRL_HOME), KeyCondition::ALWAYS, KeyAction::LINE_HOME},
    {extended(KEY_SCAN_CTRL_PGUP), KeyCondition::PANELS_SHOWN, KeyAction::PARENT_DIRECTORY},
};

// The lookup treats ALT_1 to ALT_9 as one unbroken run of codes; ALT_0 is tested by itself.
constexpr int ALT_1 = extended(KEY_SCAN_ALT_1);
constexpr int ALT_9 = extended(KEY_SCAN_ALT_9);
constexpr int ALT_0 = extended(KEY_SCAN_ALT_0);

// PANELS_SHOWN and PANELS_HIDDEN are exact opposites, so of two rows that share a code under these
// conditions exactly one applies.
bool condition_holds(KeyCondition when, bool both_hidden) {
    switch (when) {
    case KeyCondition::ALWAYS:
        return true;
    case KeyCondition::PANELS_SHOWN:
        return !both_hidden;
    case KeyCondition::PANELS_HIDDEN:
        return both_hidden;
    }
    // Reached only by a value outside the enumerators; such a row never acts.
    return false;
}

} // namespace

int keymap_fold(int ch, int scan) {
    // A character code wins and its scan code is dropped, so gray plus folds to the same '+' as
    // the typed one; run_one_pass tells them apart by looking at scan itself. With ch 0 and scan
    // 59 the result is 1059.
    return ch != 0 ? ch : KEY_EXTENDED + scan;
}

// Tries the Alt digits, then the table, then the Alt letters. It keeps no state, so run_one_pass
// can call it twice for one key. search_char must point to an int, which is written only when
// QUICK_SEARCH is returned.
KeyAction keymap_lookup(int code, bool both_hidden, int* search_char) {
    // The distance from ALT_1 becomes the distance from '1': ALT_1 + 2 gives '3'.
    if (code >= ALT_1 && code <= ALT_9) {
        *search_char = '1' + (code - ALT_1);
        return KeyAction::QUICK_SEARCH;
    }
    // Counting up from '1' cannot yield '0', hence the separate case.
    if (code == ALT_0) {
        *search_char = '0';
        return KeyAction::QUICK_SEARCH;
    }
    bool listed = false;
    for (const KeyBinding& binding : KEY_MAP) {
        if (binding.code != code)
            continue;
        // Remembers that the code has a row even if no condition holds, and the scan goes on
        // because a later row may still apply.
        listed = true;
        if (condition_holds(binding.when, both_hidden))
            return binding.action;
    }
    // A listed key whose condition fails stops here, so F3 with both panels hidden does nothing
    // and is not tried as a search letter.
    if (listed)
        return KeyAction::NONE;
    for (int letter = 0; letter < 26; letter++) {
        // The table is indexed by letter, so a match at 2 gives 'c'. A plain character falls below
        // zero here ('a' is 97, giving -903) and matches no scan code.
        if (code - KEY_EXTENDED == KEY_SCAN_OF_LETTER[letter]) {
            *search_char = 'a' + letter;
            return KeyAction::QUICK_SEARCH;
        }
    }
    return KeyAction::NONE;
}
