// Names shortened for the boxes: the room a box has on screens of several sizes, the cut
// with the pointer by cells (wide characters and combining marks whole), and a message
// that fills its room keeping its frame on the screen.
#include <gtest/gtest.h>

#include <string>

#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "textwin/keyboard.h"
#include "textwin/screen.h"
#include "textwin/text.h"
#include "textwin/window.h"

namespace {

class Fit : public ::testing::Test {
  protected:
    void TearDown() override {
        window_close_all();
        window_exit();
    }
};

TEST_F(Fit, RoomFollowsTheScreen) {
    struct Case {
        int cols;
        int message_room;
        int box_room;
    };
    const Case cases[] = {{80, 74, 78}, {81, 74, 78}, {120, 114, 118}, {40, 34, 38}};
    for (const Case& c : cases) {
        window_exit();
        ASSERT_EQ(window_init_detached(20, c.cols, 25), 1);
        EXPECT_EQ(fit_message_room(), c.message_room) << c.cols;
        EXPECT_EQ(fit_box_room(), c.box_room) << c.cols;
    }
}

TEST_F(Fit, NamesAreCutByCellsWithThePointer) {
    const std::string wide = "\xE4\xB8\xAD"; // one character of two cells
    struct Case {
        const char* what;
        std::string name;
        int cells;
        std::string shown;
    };
    const Case cases[] = {
        {"fits", "abcdef", 6, "abcdef"},
        {"one over", "abcdefg", 6, "abcde\u25BA"},
        {"empty", "", 3, ""},
        {"no room", "abc", 0, "\u25BA"},
        {"only the pointer", "abc", 1, "\u25BA"},
        {"wide fits", wide + wide, 4, wide + wide},
        {"wide would straddle", wide + wide + wide, 4, wide + "\u25BA"},
        {"mark stays with its letter",
         "e\xCC\x81"
         "fgh",
         3,
         "e\xCC\x81"
         "f\u25BA"},
        {"stray bytes count one cell each", "\xFF\xFF\xFF\xFF", 3, "\xFF\xFF\u25BA"},
    };
    for (const Case& c : cases) {
        const std::string shown = fit_name(c.name, c.cells);
        EXPECT_EQ(shown, c.shown) << c.what;
        if (c.cells > 0) {
            EXPECT_LE(text_width(shown), c.cells) << c.what;
        }
    }
}

TEST_F(Fit, WordsAroundTheNameStayWhole) {
    const std::string name(208, 'n');
    const std::string after = " already exists, Overwrite? (Yes/No/All)";
    const std::string text = fit_text("C:\\dir\\", name, after, 74);
    EXPECT_EQ(text_width(text), 74);
    EXPECT_EQ(text, "C:\\dir\\" + std::string(26, 'n') + "\u25BA" + after);
    EXPECT_EQ(fit_text("Copy \"", "short", "\" to", 73), "Copy \"short\" to");
}

// A path loses its head, so that the name at its end stays: the left pointer stands for
// what was cut, and the words around it stay whole.
TEST_F(Fit, PathsKeepTheirEnd) {
    const struct {
        const char* what;
        std::string path;
        int cells;
        std::string shown;
    } cases[] = {
        {"fits", "/a/b/c.txt", 10, "/a/b/c.txt"},
        {"one cell short", "/a/b/c.txt", 9, "\u25C4/b/c.txt"},
        {"the name alone", "/a/b/c.txt", 6, "\u25C4c.txt"},
        {"a wide character is never halved", "/\u65E5\u672C/x", 4, "\u25C4/x"},
        {"no room", "/a", 0, "\u25C4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_path(c.path, c.cells), c.shown) << c.what;
        if (c.cells > 0) {
            EXPECT_LE(text_width(fit_path(c.path, c.cells)), c.cells) << c.what;
        }
    }
    const std::string after = " already exists, Overwrite? (Yes/No/All/Older only)";
    const std::string text =
        fit_text_path("", "/home/ann/" + std::string(60, 'd') + "/report.txt", after, 74);
    EXPECT_EQ(text_width(text), 74);
    EXPECT_EQ(text, "\u25C4" + std::string(11, 'd') + "/report.txt" + after);
}

// A question about a 208-byte name, shortened to the message room, keeps its box on the
// screen and its own words in it.
TEST_F(Fit, MessageThatFillsItsRoomKeepsItsFrameOnTheScreen) {
    ASSERT_EQ(window_init_detached(20, 80, 25), 1);
    const std::string text = fit_text(
        "", std::string(208, 'n'), " already exists, Overwrite? (Yes/No/All)", fit_message_room());
    keyboard_queue_key('n', 0);
    screen_discard_output();
    EXPECT_EQ(show_message(text.c_str()), 'n');
    // The box went out whole: the frame's corners at the screen's edges, the words in it.
    const std::string& out = screen_pending_output();
    EXPECT_NE(out.find("\u2554"), std::string::npos);
    EXPECT_NE(out.find("(Yes/No/All)   \u2551"), std::string::npos);
}

} // namespace
