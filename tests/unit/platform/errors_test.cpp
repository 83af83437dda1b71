// The table of return codes for errno values.
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/files.h"

TEST(RcFromErrno, EachErrnoGivesTheCodeTheFileOperationsActOn) {
    struct Case {
        int error;
        int code;
    };
    const Case cases[] = {
        {0, 0},      {ENOENT, 2},    {ENOTDIR, 3},  {EACCES, 5},   {EPERM, 5},
        {EEXIST, 5}, {ENOTEMPTY, 5}, {EISDIR, 5},   {EXDEV, 17},   {EROFS, 19},
        {EBUSY, 32}, {ETXTBSY, 32},  {ENOSPC, 112}, {EDQUOT, 112}, {ENAMETOOLONG, 206},
        {EIO, 31},   {EINVAL, 31},   {ENOMEM, 31},  {-1, 31},      {99999, 31},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rc_from_errno(c.error), c.code) << "errno " << c.error;
}
