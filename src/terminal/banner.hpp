#pragma once
// Framed boxes: the 44-column banners that open and close a set-up, and the
// 64-column blocks that show credentials once. Every border is drawn here.

#include <initializer_list>
#include <ostream>
#include <string_view>

#include "terminal/console.hpp"

namespace keepctl {

// The columns a banner takes, borders included.
inline constexpr int kBannerColumns = 44;
// The columns a credentials block takes, borders included.
inline constexpr int kCredentialsColumns = 64;

// A box drawn line by line on a stream, `columns` wide with its borders (at
// least 2). Rows are written between the sides as given, never padded: the
// caller's text fills the inside.
class FramedBox {
 public:
  FramedBox(std::ostream& out, int columns) : out_(out), inside_(columns - 2) {}

  // The top border: ╔═…═╗.
  void top() { rule("╔", "╗"); }
  // A line across the inside: ╠═…═╣.
  void separator() { rule("╠", "╣"); }
  // The bottom border: ╚═…═╝.
  void bottom() { rule("╚", "╝"); }
  // A row of spaces between the sides.
  void blank();
  // The inside text between the two sides, then the line end.
  void row(std::string_view inside);
  // The left side and lead; the caller writes the rest of the row and its
  // line end, so that a secret goes straight to the stream, never into a
  // padded temporary. Returns the stream.
  std::ostream& openRow(std::string_view lead);

 private:
  void rule(std::string_view left, std::string_view right);

  std::ostream& out_;
  int inside_;
};

// Prints a banner kBannerColumns wide: the top border, a row for each inside
// text (a blank row for an empty one), and the bottom border. Never fails.
void printBanner(Console& out, std::initializer_list<std::string_view> rows);

}  // namespace keepctl
