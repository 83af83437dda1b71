// The locale's date order and the terminal calls that work without a terminal.
#include <gtest/gtest.h>

#include "platform/terminal.h"

namespace {

TEST(TerminalDateOrder, FromTheLocaleFormat) {
    struct Case {
        const char* format;
        int order;
    };
    const Case cases[] = {
        {"%m/%d/%y", 0},
        {"%D", 0},
        {"%d.%m.%Y", 1},
        {"%d/%m/%Y", 1},
        {"%e.%m.%Y", 1},
        {"%-d/%-m/%Y", 1},
        {"%Y-%m-%d", 2},
        {"%F", 2},
        {"%y/%m/%d", 2},
        {"%Ey/%m/%d", 2},
        {"%Y年%m月%d日", 2},
        {"%d %b %Y", 1},
        {"%b %d, %Y", 0},
        {"%%d %m/%d/%y", 0},
        {"", 0},
        {"%x", 0},
        {"%", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal_date_order(c.format), c.order) << c.format;
    EXPECT_EQ(terminal_date_order(nullptr), 0);
}

TEST(TerminalSize, FallsBackWithoutATerminal) {
    int cols = 0;
    int rows = 0;
    terminal_get_size(&cols, &rows);
    EXPECT_GT(cols, 0);
    EXPECT_GT(rows, 0);
}

} // namespace
