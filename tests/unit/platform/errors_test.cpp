// The table of return codes for errno values.
#include <cerrno>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"

// Checks how errno values become the return codes of the file operations, and how a code and its
// cause become words. One table goes through rc_from_errno and files_result_from_errno, the other
// through rc_reason. The last two tests follow the cause kept for each thread: rc_from_errno and
// rc_with_cause set it, files_last_cause and rc_reason_last read it, and files_clear_cause puts it
// back to 0. That state outlives a call, so the order of setting, clearing and reading is part of
// what is tested.
TEST(RcFromErrno, EachErrnoGivesTheCodeTheFileOperationsActOn) {
    struct Case {
        int error;
        int code;
    };
    // Several errnos share a code: EACCES, EPERM, EEXIST, ENOTEMPTY and EISDIR all give 5. ENOMEM
    // and values that are no errno, -1 and 99999, come out as 31.
    const Case cases[] = {
        {0, 0},      {ENOENT, 2},    {ENOTDIR, 3},  {EACCES, 5},   {EPERM, 5},
        {EEXIST, 5}, {ENOTEMPTY, 5}, {EISDIR, 5},   {EXDEV, 17},   {EROFS, 19},
        {EBUSY, 32}, {ETXTBSY, 32},  {ENOSPC, 112}, {EDQUOT, 112}, {ENAMETOOLONG, 206},
        {EIO, 31},   {EINVAL, 31},   {ENOMEM, 31},  {-1, 31},      {99999, 31},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rc_from_errno(c.error), c.code) << "errno " << c.error;
        // The same code by value, the errno kept beside it and nothing left on the thread.
        files_clear_cause();
        FilesResult result = files_result_from_errno(c.error);
        EXPECT_EQ(result.rc, c.code) << "errno " << c.error;
        EXPECT_EQ(result.cause, c.error) << "errno " << c.error;
        // The rc_from_errno call at the top of the loop left c.error as the cause, so this 0 says
        // something only because of the clear in between.
        EXPECT_EQ(files_last_cause(), 0);
    }
}

TEST(RcReason, TheCauseTellsWhyWhereItGivesTheCode) {
    struct Case {
        int code;
        int cause;
        const char* words;
    };
    // One code reads differently by its cause: a sharing violation is "it is in use" with EBUSY
    // but "it is the file itself" with CAUSE_SAME_FILE. The unknown code 12345 gets the words of a
    // general failure.
    const Case cases[] = {
        {RC_SHARING_VIOLATION, CAUSE_SAME_FILE, "it is the file itself"},
        {RC_SHARING_VIOLATION, CAUSE_INTO_ITSELF, "a directory cannot go into itself"},
        {RC_SHARING_VIOLATION, EBUSY, "it is in use"},
        {RC_ACCESS_DENIED, EACCES, "permission denied"},
        {RC_ACCESS_DENIED, EPERM, "operation not permitted"},
        {RC_ACCESS_DENIED, CAUSE_READ_ONLY, "the file is read-only"},
        {RC_ACCESS_DENIED, EEXIST, "it exists already"},
        {RC_FILE_NOT_FOUND, ENOENT, "no such file or directory"},
        {RC_PATH_NOT_FOUND, ENOENT, "no such file or directory"},
        {RC_PATH_NOT_FOUND, ENOTDIR, "a part of the path is not a directory"},
        {RC_WRITE_PROTECT, EROFS, "read-only file system"},
        {RC_DISK_FULL, EDQUOT, "disk quota exceeded"},
        {RC_NAME_TOO_LONG, ENAMETOOLONG, "the name is too long"},
        {RC_GENERAL_FAILURE, EIO, "input/output error"},
        {RC_GENERAL_FAILURE, CAUSE_SPECIAL, "a device, fifo or socket has no contents to copy"},
        {RC_GENERAL_FAILURE, CAUSE_CHANGED, "the file changed while it was copied"},
        // A cause that does not give the code is a leftover: the code's own words.
        {RC_ACCESS_DENIED, ENOSPC, "access denied"},
        {RC_SHARING_VIOLATION, CAUSE_READ_ONLY, "it is in use"},
        {RC_FILE_NOT_FOUND, 0, "no such file"},
        {RC_PATH_NOT_FOUND, 0, "no such directory"},
        {RC_INVALID_DRIVE, 0, "no such drive"},
        {RC_DISK_FULL, 0, "the disk is full"},
        {RC_GENERAL_FAILURE, 99999, "general failure"},
        {12345, 0, "general failure"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(rc_reason(c.code, c.cause), c.words) << c.code << " " << c.cause;
}

TEST(RcReason, TheLastCauseIsKeptUntilCleared) {
    rc_from_errno(EACCES);
    EXPECT_EQ(files_last_cause(), EACCES);
    EXPECT_STREQ(rc_reason_last(RC_ACCESS_DENIED), "permission denied");
    // The code comes back unchanged while the cause replaces the EACCES kept so far.
    EXPECT_EQ(rc_with_cause(RC_SHARING_VIOLATION, CAUSE_SAME_FILE), RC_SHARING_VIOLATION);
    EXPECT_EQ(files_last_cause(), CAUSE_SAME_FILE);
    files_clear_cause();
    EXPECT_EQ(files_last_cause(), 0);
    EXPECT_STREQ(rc_reason_last(RC_SHARING_VIOLATION), "it is in use");
}

// The cause belongs to the thread whose call met it: a failure on another thread, even
// one met while this thread's cause is kept, neither shows here nor overwrites it, and a
// clear here leaves the other's.
TEST(RcReason, EachThreadKeepsItsOwnCause) {
    rc_from_errno(EACCES);
    // The four promises put the two threads in a fixed order: the other reads and fails, this one
    // checks and clears, the other reads again. Without them the test could pass by lucky timing.
    std::promise<int> seen_at_start;
    std::promise<void> failed_there;
    std::promise<void> cleared_here;
    std::promise<int> seen_at_end;
    std::thread other([&] {
        seen_at_start.set_value(files_last_cause());
        rc_with_cause(RC_SHARING_VIOLATION, CAUSE_SAME_FILE);
        failed_there.set_value();
        cleared_here.get_future().wait();
        seen_at_end.set_value(files_last_cause());
    });
    // The 0 shows that a new thread does not inherit the EACCES set here before it started.
    EXPECT_EQ(seen_at_start.get_future().get(), 0);
    failed_there.get_future().wait();
    EXPECT_EQ(files_last_cause(), EACCES);
    EXPECT_STREQ(rc_reason_last(RC_ACCESS_DENIED), "permission denied");
    files_clear_cause();
    cleared_here.set_value();
    EXPECT_EQ(seen_at_end.get_future().get(), CAUSE_SAME_FILE);
    // The lambda holds the promises by reference, so the thread has to end before they go out of
    // scope.
    other.join();
    EXPECT_EQ(files_last_cause(), 0);
}
