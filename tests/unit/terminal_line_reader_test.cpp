// The shared line reader: line ends, over-long lines and end of input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/line_reader.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using Status = LineReader::Status;

// One expected readLine() result. The text is compared whatever the status is: EndOfInput can
// carry an unfinished last line, while TooLong comes with an empty one.
struct Read {
  Status status;
  std::string line;
};

struct ReaderCase {
  // Becomes the end of the test's name, so it must be unique here and hold only letters, digits
  // and underscores.
  const char* name;
  std::string input;
  // The limit includes the line end. With 8, "1234567\n" is 8 bytes and fits, while "12345678" is
  // too long even when the input stops before a line feed.
  std::size_t maxBytes;
  std::vector<Read> reads;  // successive reads, in order
};

class LineReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(LineReaderTest, ReadsSuccessiveLines) {
  const ReaderCase& c = GetParam();
  testing::PipeInput input(c.input);
  // One reader serves the whole case, so each read also checks where the one before it stopped.
  LineReader reader(input.fd());
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    // Starts with old text, so a read that should give an empty line fails the test if it leaves
    // its target untouched.
    Secret line("stale");
    Status status = reader.readLine(line, c.maxBytes);
    EXPECT_EQ(status, c.reads[i].status) << "read " << i;
    EXPECT_EQ(line, c.reads[i].line) << "read " << i;
  }
}

// 4464 bytes over the 65536 limit the cases use it with.
const std::string kLong(70000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderTest,
    ::testing::Values(
        ReaderCase{"SeveralLinesAtOnce",
                   "one\ntwo\n\nthree\n",
                   65536,
                   {{Status::Line, "one"},
                    {Status::Line, "two"},
                    {Status::Line, ""},
                    {Status::Line, "three"},
                    {Status::EndOfInput, ""},
                    {Status::EndOfInput, ""}}},
        ReaderCase{"CarriageReturnBeforeLineEndDropped",
                   "a\r\nb\rc\r\n\r\n",
                   65536,
                   {{Status::Line, "a"}, {Status::Line, "b\rc"}, {Status::Line, ""}}},
        ReaderCase{"LastLineWithoutLineEnd",
                   "first\nlast",
                   65536,
                   {{Status::Line, "first"}, {Status::EndOfInput, "last"}, {Status::EndOfInput, ""}}},
        ReaderCase{"NothingAtAll", "", 65536, {{Status::EndOfInput, ""}}},
        ReaderCase{"LineOfExactlyTheLimit",
                   "1234567\n12345678\nok\n",
                   8,
                   {{Status::Line, "1234567"}, {Status::TooLong, ""}, {Status::Line, "ok"}}},
        ReaderCase{
            "OverLongLineSkippedToItsEnd", kLong + "\nnext\n", 65536, {{Status::TooLong, ""}, {Status::Line, "next"}}},
        ReaderCase{"OverLongLastLineWithoutLineEnd", kLong, 65536, {{Status::TooLong, ""}, {Status::EndOfInput, ""}}},
        ReaderCase{"LimitCountsTheLineEnd", "12345678", 8, {{Status::TooLong, ""}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Only the carriage return before the line feed goes; the spaces stay, since they can be part of a
// secret.
TEST(LineReaderSecret, ReadsIntoASecret) {
  testing::PipeInput input("  hunter2 \r\nrest\n");
  LineReader reader(input.fd());
  Secret secret("old");
  EXPECT_EQ(reader.readLine(secret, 65536), Status::Line);
  EXPECT_EQ(secret.view(), "  hunter2 ");
  Secret rest;
  EXPECT_EQ(reader.readLine(rest, 65536), Status::Line);
  EXPECT_EQ(rest, "rest");
}

// No open file has descriptor -1, so the read fails with EBADF, and the old text must still be
// cleared.
TEST(LineReaderErrors, BadDescriptorIsAReadError) {
  LineReader reader(-1);
  Secret line("stale");
  EXPECT_EQ(reader.readLine(line, 65536), Status::ReadError);
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader.lastError(), EBADF);
}

}  // namespace
}  // namespace keepctl
