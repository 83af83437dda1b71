// The history ring: adding, ages, and the 500-entry limit.
#include <gtest/gtest.h>

#include "shell/history.h"

namespace {

TEST(History, AgesRunFromNewestToOldest) {
    history_clear();
    EXPECT_EQ(history_count(), 0);
    EXPECT_EQ(history_entry(0), "");
    add_history("dir");
    add_history("");
    add_history("dir");
    ASSERT_EQ(history_count(), 3);
    // Empty lines and repeats are stored like any other.
    EXPECT_EQ(history_entry(0), "dir");
    EXPECT_EQ(history_entry(1), "");
    EXPECT_EQ(history_entry(2), "dir");
    EXPECT_EQ(history_entry(3), "");
    EXPECT_EQ(history_entry(-1), "");
}

TEST(History, The501stLineReplacesTheOldest) {
    history_clear();
    for (int i = 0; i < 500; i++)
        add_history("line " + std::to_string(i));
    ASSERT_EQ(history_count(), 500);
    EXPECT_EQ(history_entry(499), "line 0");
    add_history("line 500");
    ASSERT_EQ(history_count(), 500);
    EXPECT_EQ(history_entry(0), "line 500");
    EXPECT_EQ(history_entry(499), "line 1");
    // A full second lap wraps the slots again.
    for (int i = 501; i < 1234; i++)
        add_history("line " + std::to_string(i));
    EXPECT_EQ(history_entry(0), "line 1233");
    EXPECT_EQ(history_entry(499), "line 734");
    history_clear();
    EXPECT_EQ(history_count(), 0);
}

} // namespace
