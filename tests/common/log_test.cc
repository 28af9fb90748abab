/*
 * Checks WriteLog through a fixture that makes a scratch folder the current directory, adds a
 * "logs" folder there and replaces the log clock with a settable LocalTime. Each test therefore
 * controls both the file name and the stamp. Together the tests fix the line format: a 14-digit
 * stamp, a space, the message, then CR LF. They also fix one file per month, named update plus
 * year and month, and how message bytes become single bytes, "?" or escapes. A line is dropped
 * without any error when the folder is unusable or another process holds an exclusive lock on the
 * file. The last test runs without the fixture, so the default clock is used, and it accepts the
 * month and day read on either side of the call.
 */
#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <string>

#include "common/platform/fs.h"
#include "tests/support/fixture.h"

namespace {

using platform::LocalTime;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::ScopedCurrentDirectory;
using testing_support::WriteFile;

// A sandbox that is the current directory, with a "logs" folder and a clock the test sets.
class LogTest : public ::testing::Test {
protected:
    // m_box is declared before m_cwd, so the sandbox exists before m_cwd enters it; reordering the
    // fields would enter a folder not yet made.
    LogTest() : m_cwd(m_box.path()) {
        platform::CreateDirectory(m_box / "logs");
        // The lambda captures this, so a test can change m_now between calls and each WriteLog
        // reads the new value.
        SetLogClockForTesting([this] { return m_now; });
    }
    // Puts the default clock back, so a later test without the fixture never calls a lambda bound
    // to a destroyed fixture.
    ~LogTest() override { SetLogClockForTesting(nullptr); }

    Sandbox m_box;
    ScopedCurrentDirectory m_cwd;
    // Fields run year, month, day, hour, minute, second; this value gives the stamp 20090305070809
    // and the file update200903.txt seen below.
    LocalTime m_now{2009, 3, 5, 7, 8, 9};
};

TEST_F(LogTest, LineGoesToTheMonthFileWithStampAndCrLf) {
    WriteLog("Connect server [127.0.0.1] => Success");
    WriteLog("second");
    EXPECT_EQ(ReadFile(m_box / "logs/update200903.txt"),
              "20090305070809 Connect server [127.0.0.1] => Success\r\n"
              "20090305070809 second\r\n");
}

TEST_F(LogTest, NewMonthOpensANewFileAndOldOnesStay) {
    // Crossing a year boundary: month 12 of 2009 and month 1 of 2010 must land in two files, with
    // the month zero-padded to two digits.
    m_now = {2009, 12, 31, 23, 59, 59};
    WriteLog("last of the year");
    m_now = {2010, 1, 1, 0, 0, 0};
    WriteLog("first of the year");
    m_now = {2010, 1, 1, 0, 0, 1};
    WriteLog("again");
    EXPECT_EQ(ReadFile(m_box / "logs/update200912.txt"), "20091231235959 last of the year\r\n");
    EXPECT_EQ(ReadFile(m_box / "logs/update201001.txt"),
              "20100101000000 first of the year\r\n20100101000001 again\r\n");
}

// The expected column shows the rules. UTF-8 characters below 256 become their one byte. Valid
// characters above that become "?". Any byte that is not part of a valid sequence, and control
// bytes such as CR, LF and 0x7F, become \xNN in upper-case hex, so a message can never start a
// line of its own.
TEST_F(LogTest, EachCharacterBelow256IsOneByteAndTheRestOfTheLineIsAlwaysWritten) {
    const std::array<std::pair<const char*, const char*>, 9> cases{{
        {"plain ascii", "plain ascii"},
        {"caf\xc3\xa9 \xc2\xa0\xc3\xbf", "caf\xe9 \xa0\xff"},  // U+00E9, A0, FF
        {"abc\xe1\xba\xa1-def", "abc?-def"},                   // U+1EA1 has no 8-bit form
        {"Download update file [data\\B\xe1\xba\xa3n \xc4\x91\xe1\xbb\x93 m\xc3\xb9"
         "a \xc4\x91\xc3\xb4ng Velmoor\\map.dat] => Success",
         "Download update file [data\\B?n ?? m\xf9"
         "a ?\xf4ng Velmoor\\map.dat] => Success"},
        {"Check file [bad \xff byte] => Failed", "Check file [bad \\xFF byte] => Failed"},
        {"cut \xe1\xba", "cut \\xE1\\xBA"},            // a sequence cut by the end
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},  // "/" in two bytes
        {"surrogate \xed\xa0\x80.", "surrogate \\xED\\xA0\\x80."},
        {"forged\r\n20090305070809 line\x7f", "forged\\x0D\\x0A20090305070809 line\\x7F"},
    }};
    for (const auto& [message, expected] : cases) {
        SCOPED_TRACE(message);
        // Removing the file makes every case start from an empty month file, so the whole content
        // can be compared.
        platform::RemoveFile(m_box / "logs/update200903.txt");
        WriteLog(message);
        // The following "next" line shows the escaped message still ended with its own CR LF and
        // left the next line intact.
        WriteLog("next");
        EXPECT_EQ(ReadFile(m_box / "logs/update200903.txt"),
                  std::string("20090305070809 ") + expected + "\r\n20090305070809 next\r\n");
    }
}

TEST(LogFileTest, MissingOrUnusableLogsFolderLosesTheLineSilently) {
    Sandbox box;
    ScopedCurrentDirectory cwd(box.path());
    // With no "logs" folder the line is dropped, and WriteLog must not create the folder.
    WriteLog("nowhere to go");
    EXPECT_FALSE(platform::Exists(box / "logs"));

    // A regular file named logs stands where the folder should be; the line is dropped and the
    // file's content stays as written.
    WriteFile(box / "logs", "a file, not a folder");
    WriteLog("still nowhere");
    EXPECT_EQ(ReadFile(box / "logs"), "a file, not a folder");
}

TEST_F(LogTest, LineIsLostWhileAnotherWriterHoldsTheFile) {
    WriteLog("before");
    const std::string path = m_box / "logs/update200903.txt";
    const int other = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    // LOCK_NB makes the test fail at once instead of hanging if the lock cannot be taken.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // WriteLog is expected to give up on the locked file rather than wait for it.
    WriteLog("lost");
    // A reader is not kept out while the writer holds the file.
    EXPECT_EQ(ReadFile(path), "20090305070809 before\r\n");
    // Closing the descriptor releases the flock, so the next line is appended again.
    close(other);
    WriteLog("after");
    EXPECT_EQ(ReadFile(path), "20090305070809 before\r\n20090305070809 after\r\n");
}

TEST(LogFileTest, DefaultClockIsTheLocalClock) {
    Sandbox box;
    ScopedCurrentDirectory cwd(box.path());
    platform::CreateDirectory(box / "logs");
    // Reading the clock before and after brackets the moment WriteLog reads it, so a change of
    // month or day during the call is accepted either way.
    const LocalTime before = platform::ReadLocalTime();
    WriteLog("now");
    const LocalTime after = platform::ReadLocalTime();

    std::vector<std::string> names;
    ASSERT_TRUE(platform::ListDirectory(box / "logs", names));
    ASSERT_EQ(names.size(), 1u);
    char first[32], last[32];
    std::snprintf(first, sizeof first, "update%u%02u.txt", before.year, before.month);
    std::snprintf(last, sizeof last, "update%u%02u.txt", after.year, after.month);
    EXPECT_TRUE(names[0] == first || names[0] == last) << names[0];
    const std::string line = ReadFile(box / "logs/" + names[0]);
    // 14 stamp digits, a space, the three letters of "now" and CR LF make 20 bytes.
    ASSERT_EQ(line.size(), 14u + 1u + 3u + 2u) << line;
    EXPECT_EQ(line.substr(14), " now\r\n");
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%u%02u%02u", before.year, before.month, before.day);
    std::snprintf(first, sizeof first, "%u%02u%02u", after.year, after.month, after.day);
    EXPECT_TRUE(line.substr(0, 8) == stamp || line.substr(0, 8) == first) << line;
}

}  // namespace
