// The PC key tables on their own: the scan codes of characters on the US keyboard.
#include <gtest/gtest.h>

#include "platform/key_table.h"

TEST(KeyTable, ScanCodesOfCharacters) {
    EXPECT_EQ(key_table_scan_of_char('q'), 0x10);
    EXPECT_EQ(key_table_scan_of_char('M'), 0x32);
    EXPECT_EQ(key_table_scan_of_char('+'), 0x0D);
    EXPECT_EQ(key_table_scan_of_char('"'), 0x28);
    EXPECT_EQ(key_table_scan_of_char(200), 0);
}
