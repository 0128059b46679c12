// Outside text made terminal-safe, and names kept inside one path segment.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "util/control_chars.hpp"
#include "util/path_segment.hpp"

namespace keepctl {
namespace {

struct EscapeCase {
  // Becomes the last part of the test's name, through the lambda that closes the table. GoogleTest
  // accepts only letters, digits and underscores there, and two rows may not share a name.
  const char* name;
  // A std::string and not a char pointer, so that an input can hold a NUL byte. The
  // CarriageReturnBellNul row passes the length 3 for this reason: built from the literal alone,
  // the string would end before the NUL.
  std::string input;
  std::string shown;
};

class EscapeControl : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControl, ShowsControlsAsHex) {
  EXPECT_EQ(escapeControl(GetParam().input), GetParam().shown);
  // The streaming form must write the very bytes that escapeControl returns, so a caller can pick
  // either one.
  std::ostringstream streamed;
  writeEscaped(streamed, GetParam().input);
  EXPECT_EQ(streamed.str(), GetParam().shown);
  // Text already shown once is left alone: a message escaped where it was
  // made and again where it is printed reads the same.
  EXPECT_EQ(escapeControl(GetParam().shown), GetParam().shown);
}

// A well-formed C1 control is shown by its code point: the bytes C2 9B are U+009B and give one
// \x9b. Bytes that form no valid UTF-8 are shown one by one, so the overlong pair C0 9B gives
// \xc0\x9b. The same 9B inside E2 80 9B belongs to a printable character and stays. Literals such
// as "a\x9b" "31m" are split because a hex escape takes in every hex digit that follows, and would
// otherwise swallow the 31.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeControl,
    ::testing::Values(EscapeCase{"Plain", "admins, ops", "admins, ops"},
                      EscapeCase{"TabKeptLineFeedShown", "a\tb\nc\r\nd", "a\tb\\x0ac\\x0d\\x0ad"},
                      EscapeCase{"EscapeSequence", "x\x1b[2Jy", "x\\x1b[2Jy"},
                      EscapeCase{"CarriageReturnBellNul", std::string("\r\a\0", 3), "\\x0d\\x07\\x00"},
                      EscapeCase{"Delete", "a\x7f", "a\\x7f"},
                      EscapeCase{"C1AsUTF8",
                                 "a\xc2\x9b"
                                 "31m",
                                 "a\\x9b31m"},
                      EscapeCase{"C1RawByte",
                                 "a\x9b"
                                 "31m",
                                 "a\\x9b31m"},
                      EscapeCase{"UTF8Kept", "Gruppe → Größe é \xe2\x80\x9b", "Gruppe → Größe é \xe2\x80\x9b"},
                      EscapeCase{"NoBreakSpaceKept",
                                 "a\xc2\xa0"
                                 "b",
                                 "a\xc2\xa0"
                                 "b"},
                      EscapeCase{"StrayHighByteEscaped", "a\xff", "a\\xff"},
                      // What a hostile server, file or flag sends to take over the terminal.
                      EscapeCase{"ClipboardWriteOSC52", "v\x1b]52;c;cm0gLXJmIH4=\x07", "v\\x1b]52;c;cm0gLXJmIH4=\\x07"},
                      EscapeCase{"OSCEndedByST", "\x1b]0;title\x1b\\", "\\x1b]0;title\\x1b\\"},
                      EscapeCase{"HiddenText", "\x1b[8mhidden\x1b[0m", "\\x1b[8mhidden\\x1b[0m"},
                      EscapeCase{"ClearScreenAndScrollback", "\x1b[2J\x1b[3J\x1b[H", "\\x1b[2J\\x1b[3J\\x1b[H"},
                      EscapeCase{"BackspaceOverwrite", "ok\b\bno", "ok\\x08\\x08no"},
                      EscapeCase{"C1RangeEnds", "\xc2\x80\xc2\x9f\xc2\x9d", "\\x80\\x9f\\x9d"},
                      EscapeCase{"RawC1Bytes", "\x80\x9d\x9f", "\\x80\\x9d\\x9f"},
                      EscapeCase{"OverlongEscape", "\xc0\x9b[2J", "\\xc0\\x9b[2J"},
                      EscapeCase{"OverlongDelete", "\xc1\xbf", "\\xc1\\xbf"},
                      EscapeCase{"ThreeByteOverlongCSI", "\xe0\x82\x9b", "\\xe0\\x82\\x9b"},
                      EscapeCase{"CutOffSequence", "a\xe2\x80", "a\\xe2\\x80"},
                      EscapeCase{"LeadBeforeControl", "\xc2\x1b[2J", "\\xc2\\x1b[2J"},
                      EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      EscapeCase{"PastUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                      EscapeCase{"FourByteKept", "key \xf0\x9f\x94\x91", "key \xf0\x9f\x94\x91"},
                      EscapeCase{"BackslashKept", "C:\\x1b", "C:\\x1b"}, EscapeCase{"Empty", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct SegmentCase {
  const char* name;
  std::string input;
  // The exact text expected in the URL path, with upper-case hex digits after each percent sign.
  std::string encoded;
};

class PathSegment : public ::testing::TestWithParam<SegmentCase> {};

// A raw slash would start a new segment, while a question mark or number sign would end the path.
// A raw percent sign could be read as the start of an escape, so 100% has to become 100%25.
TEST_P(PathSegment, StaysOneSegment) { EXPECT_EQ(escapePathSegment(GetParam().input), GetParam().encoded); }

// Dots are encoded only when they are the whole segment, since "." and ".." alone would be
// resolved as path steps. In "../sys/seal" the slashes become %2F, which leaves one segment that
// merely begins with dots, so those dots stay. Other text is encoded byte by byte: é is C3 A9 in
// UTF-8 and gives %C3%A9.
INSTANTIATE_TEST_SUITE_P(Table, PathSegment,
                         ::testing::Values(SegmentCase{"Uuid", "6f1d2a9b-1111-2222-3333-444455556666",
                                                       "6f1d2a9b-1111-2222-3333-444455556666"},
                                           SegmentCase{"Blank", "platform admins", "platform%20admins"},
                                           SegmentCase{"Slash", "../sys/seal", "..%2Fsys%2Fseal"},
                                           SegmentCase{"DotDot", "..", "%2E%2E"}, SegmentCase{"Dot", ".", "%2E"},
                                           SegmentCase{"DotInside", "team.ops", "team.ops"},
                                           SegmentCase{"QueryAndFragment", "a?list=true#x", "a%3Flist%3Dtrue%23x"},
                                           SegmentCase{"Percent", "100%", "100%25"}, SegmentCase{"UTF8", "é", "%C3%A9"},
                                           SegmentCase{"Empty", "", ""}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace keepctl
