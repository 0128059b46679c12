#pragma once
// How many terminal rows a text takes: the columns of each character and a
// tally of the lines written, so a display can be erased row by row.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace keepctl {

// The columns one character takes on a terminal: 0 for controls and combining
// marks, 2 for East Asian wide characters and emoji, else 1.
int terminalColumns(char32_t code);

// The display widths of the lines of a text fed in pieces, so that the rows
// it takes can be counted at whatever width the terminal has when it is
// erased. Keeps no byte of the text beyond an unfinished UTF-8 sequence.
class RowTally {
 public:
  RowTally() = default;
  RowTally(const RowTally&) = delete;
  RowTally& operator=(const RowTally&) = delete;
  ~RowTally() { reset(); }

  // Tallies the text: line feeds end lines, a carriage return goes back to the
  // line's start, a tab goes to the next multiple of 8, escape sequences take
  // no room.
  void feed(std::string_view text);
  // Rows the finished lines take on a terminal `columns` wide (each at least
  // one; every line one row when columns <= 0). The unfinished line is left out.
  int rows(int columns) const;
  // Forgets everything tallied so far.
  void reset();

 private:
  void add(int width);
  void endLine();

  std::vector<int> widths_;
  int column_ = 0;
  int widest_ = 0;  // before a carriage return on the unfinished line
  enum class Escape { None, Start, Sequence } escape_ = Escape::None;
  std::array<char, 4> pending_{};
  std::size_t pendingSize_ = 0;
  std::size_t pendingLength_ = 0;
};

}  // namespace keepctl
