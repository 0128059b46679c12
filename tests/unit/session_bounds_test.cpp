// The run's time bounds as KEEPCTL_TIMEOUTS sets them.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "session/bounds.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

using namespace std::chrono_literals;

// Every parameter is in milliseconds, so two swapped arguments still compile; keep to the order
// discovery, clipboard, statusProbe, menuProbe. The last two default to 15s and 30s, which lets a
// row that leaves group-list and server-ready alone omit them. signalHold has no parameter here
// and keeps whatever a fresh Bounds gives it.
Bounds with(std::chrono::milliseconds discovery, std::chrono::milliseconds clipboard,
            std::chrono::milliseconds statusProbe, std::chrono::milliseconds menuProbe,
            std::chrono::milliseconds groupList = 15s, std::chrono::milliseconds serverReady = 30s) {
  Bounds bounds;
  bounds.discovery = discovery;
  bounds.clipboard = clipboard;
  bounds.statusProbe = statusProbe;
  bounds.menuProbe = menuProbe;
  bounds.groupList = groupList;
  bounds.serverReady = serverReady;
  return bounds;
}

TEST(Bounds, DefaultsAreTheOperatorsBounds) {
  EXPECT_EQ(Bounds{}, with(30s, 10s, 3s, 2s, 15s, 30s));
  // with() leaves signalHold at its default on both sides of the comparison above, so that check
  // would pass whatever the default was. It needs this line of its own.
  EXPECT_EQ(Bounds{}.signalHold, 10s);
}

struct GoodCase {
  std::string text;
  Bounds expected;
};

class GoodBounds : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodBounds, SetWhatTheyNameAndLeaveTheRest) {
  // The text goes straight to parseBounds, so the table needs no environment variable and the rows
  // cannot affect each other.
  auto bounds = parseBounds(GetParam().text);
  ASSERT_TRUE(bounds) << bounds.error().message();
  EXPECT_EQ(*bounds, GetParam().expected);
}

// Each row compares a whole Bounds, so a key that also changed a neighbouring field would fail.
// Blank text yields the defaults, entries may come in any order, and spaces around keys, values
// and commas are dropped. The range ends are included: 1ms and 3600s are accepted, and 3600000ms
// is the same upper limit written in the other unit.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodBounds,
    ::testing::Values(GoodCase{"", Bounds{}}, GoodCase{"  ", Bounds{}},
                      GoodCase{"discovery=300ms,clipboard=500ms,status-probe=1s,menu-probe=1s",
                               with(300ms, 500ms, 1s, 1s)},
                      GoodCase{"menu-probe=250ms", with(30s, 10s, 3s, 250ms)},
                      GoodCase{"group-list=2s,menu-probe=1s", with(30s, 10s, 3s, 1s, 2s)},
                      GoodCase{"server-ready=3s", with(30s, 10s, 3s, 2s, 15s, 3s)},
                      GoodCase{"discovery=1s,clipboard=1s,status-probe=1s,menu-probe=1s,server-ready=1500ms",
                               with(1s, 1s, 1s, 1s, 15s, 1500ms)},
                      GoodCase{" status-probe = 2s , discovery=45s ", with(45s, 10s, 2s, 2s)},
                      GoodCase{"clipboard=1ms", with(30s, 1ms, 3s, 2s)},
                      GoodCase{"clipboard=3600s", with(30s, 3600s, 3s, 2s)},
                      GoodCase{"discovery=3600000ms", with(3600s, 10s, 3s, 2s)},
                      GoodCase{"signal-hold=1500ms",
                               [] {
                                 // with() cannot set signalHold, so this row builds its expected
                                 // value in a lambda that is called on the spot.
                                 Bounds bounds;
                                 bounds.signalHold = 1500ms;
                                 return bounds;
                               }()}),
    [](const auto& row) { return testing::numberedName(row.index, row.param.text); });

struct BadCase {
  std::string text;
  std::string message;
};

class BadBounds : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadBounds, AreAnErrorNamingWhatIsWrong) {
  auto bounds = parseBounds(GetParam().text);
  ASSERT_FALSE(bounds);
  // The whole message is compared, so a change to the parser's wording, quoting or key list has to
  // be made here too.
  EXPECT_EQ(bounds.error().message(), GetParam().message);
}

// The caller passes the value with its quotes and escapes already in place, as the message shows
// it, while the key goes in bare. For "0s" and menu-probe the text reads: invalid duration "0s"
// for menu-probe.
std::string badDuration(std::string_view quoted, std::string_view key) {
  return "KEEPCTL_TIMEOUTS: invalid duration " + std::string(quoted) + " for " + std::string(key) +
         " (want a whole number of ms or s from 1ms to 3600s, such as 300ms or 2s)";
}

// Four rows end with this list, so a new key, or a new order of keys, in the parser's message is
// changed here once.
const std::string kUnknown =
    " (known: discovery, clipboard, status-probe, menu-probe, signal-hold, group-list, server-ready)";

// A trailing comma leaves an empty entry, which is an error even though wholly blank text is
// accepted. "=2s" does have its equals sign, so it gets as far as the key lookup and fails there
// with an empty key. Keys must match in case and hyphens. A duration needs digits and a unit, with
// no sign, fraction or inner space. 3601s and 3600001ms lie one step past the limit, and the
// 23-digit number does not fit in 64 bits, so it must be refused rather than wrapped into range.
INSTANTIATE_TEST_SUITE_P(
    Table, BadBounds,
    ::testing::Values(BadCase{"discovery", "KEEPCTL_TIMEOUTS: entry \"discovery\" is not key=duration"},
                      BadCase{"discovery=2s,", "KEEPCTL_TIMEOUTS: entry \"\" is not key=duration"},
                      BadCase{"timeout=2s", "KEEPCTL_TIMEOUTS: unknown key \"timeout\"" + kUnknown},
                      BadCase{"Discovery=2s", "KEEPCTL_TIMEOUTS: unknown key \"Discovery\"" + kUnknown},
                      BadCase{"status_probe=2s", "KEEPCTL_TIMEOUTS: unknown key \"status_probe\"" + kUnknown},
                      BadCase{"=2s", "KEEPCTL_TIMEOUTS: unknown key \"\"" + kUnknown},
                      BadCase{"clipboard=1s,clipboard=2s", "KEEPCTL_TIMEOUTS: key clipboard given twice"},
                      BadCase{"server-ready=0s", badDuration("\"0s\"", "server-ready")},
                      BadCase{"discovery=abc", badDuration("\"abc\"", "discovery")},
                      BadCase{"discovery=", badDuration("\"\"", "discovery")},
                      BadCase{"discovery=300", badDuration("\"300\"", "discovery")},
                      BadCase{"discovery=s", badDuration("\"s\"", "discovery")},
                      BadCase{"menu-probe=2m", badDuration("\"2m\"", "menu-probe")},
                      BadCase{"menu-probe=0s", badDuration("\"0s\"", "menu-probe")},
                      BadCase{"menu-probe=0ms", badDuration("\"0ms\"", "menu-probe")},
                      BadCase{"menu-probe=-1s", badDuration("\"-1s\"", "menu-probe")},
                      BadCase{"menu-probe=+1s", badDuration("\"+1s\"", "menu-probe")},
                      BadCase{"menu-probe=1.5s", badDuration("\"1.5s\"", "menu-probe")},
                      BadCase{"menu-probe=1 s", badDuration("\"1 s\"", "menu-probe")},
                      BadCase{"clipboard=3601s", badDuration("\"3601s\"", "clipboard")},
                      BadCase{"clipboard=3600001ms", badDuration("\"3600001ms\"", "clipboard")},
                      BadCase{"clipboard=99999999999999999999999s",
                              badDuration("\"99999999999999999999999s\"", "clipboard")},
                      // The value is quoted with its control characters escaped.
                      BadCase{"status-probe=1\x1b[2Js", badDuration("\"1\\x1b[2Js\"", "status-probe")},
                      // A later entry is read only after the earlier ones passed.
                      BadCase{"discovery=1s,bogus", "KEEPCTL_TIMEOUTS: entry \"bogus\" is not key=duration"}),
    [](const auto& row) { return testing::numberedName(row.index, row.param.text); });

}  // namespace
}  // namespace keepctl
