// The yes-or-no question of the boxes: the answers it shows after its words, the keys that
// answer it and the clicks on its answers.
#include "dialogs/box.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keys.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/screen.h"
#include "textwin/text.h"
#include "textwin/window.h"

namespace {

class BoxQuestion : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(window_init_detached(20, 80, 25), 1);
        keyboard_use_mouse(true);
    }
    void TearDown() override {
        keyboard_use_mouse(false);
        window_close_all();
        window_exit();
    }
};

MouseEvent click(int x, int y, MouseButton button = MOUSE_BUTTON_LEFT) {
    MouseEvent mouse;
    mouse.button = button;
    mouse.x = x;
    mouse.y = y;
    return mouse;
}

TEST_F(BoxQuestion, ShowsItsAnswersAndTakesKeysAndClicks) {
    // "Delete? (y/n)" from column 1 of row 2: y is its cell 9, n its cell 11.
    constexpr int COLUMN = 1;
    constexpr int ROW = 2;
    struct Click {
        int cell; // from the question's first cell; -100: the row above
        MouseButton button = MOUSE_BUTTON_LEFT;
    };
    struct Case {
        const char* what;
        std::vector<Click> clicks;
        int ch; // the key queued after the clicks
        int scan;
        bool yes;
        bool key_left; // the key is still there afterwards (a click answered)
    };
    const Case cases[] = {
        {"y", {}, 'y', 0x15, true, false},
        {"Y", {}, 'Y', 0x15, true, false},
        {"Enter", {}, KEY_CHAR_ENTER, KEY_SCAN_ENTER, true, false},
        {"n", {}, 'n', 0x31, false, false},
        {"Esc", {}, KEY_CHAR_ESC, 0x01, false, false},
        {"another letter", {}, 'q', 0x10, false, false},
        {"F10", {}, 0, KEY_SCAN_F10, false, false},
        {"a click on y", {{9}}, 'n', 0x31, true, true},
        {"a click on n", {{11}}, 'y', 0x15, false, true},
        {"clicks on the slash, the words, the row above, and a right click on y",
         {{10}, {2}, {-100}, {9, MOUSE_BUTTON_RIGHT}},
         'y',
         0x15,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window* box = box_create(28, 3, COLOR_QUESTION);
        ASSERT_NE(box, nullptr);
        const int x = box->x0 + COLUMN;
        const int y = box->y0 + ROW;
        for (const Click& at : c.clicks)
            keyboard_queue_mouse(at.cell == -100 ? click(x + 9, y - 1)
                                                 : click(x + at.cell, y, at.button));
        keyboard_queue_key(c.ch, c.scan);
        keyboard_queue_key('!', 0x02);
        EXPECT_EQ(box_confirm(box, COLUMN, ROW, "Delete?"), c.yes);
        if (c.key_left) {
            int scan = 0;
            EXPECT_EQ(read_key(&scan), c.ch);
        }
        EXPECT_EQ(read_key(nullptr), '!');
    }
}

// The answers are written after the words, or alone where the question has no words on
// their row.
TEST_F(BoxQuestion, WritesTheAnswersAfterTheWords) {
    const std::pair<std::string, std::string> cases[] = {{"OK?", "OK? (y/n)"}, {"", "(y/n)"}};
    for (const auto& [words, shown] : cases) {
        SCOPED_TRACE(shown);
        Window* box = box_create(28, 3, COLOR_QUESTION);
        ASSERT_NE(box, nullptr);
        keyboard_queue_key('n', 0x31);
        screen_discard_output();
        EXPECT_FALSE(box_confirm(box, 4, 2, words));
        EXPECT_NE(screen_pending_output().find(shown), std::string::npos);
    }
}

} // namespace
