/*
 * Builds each border or row as one string of box-drawing characters around the inside width and
 * writes it to the box's stream; printBanner frames its rows this way on the console's output.
 */
#include "terminal/banner.hpp"

#include <string>

namespace keepctl {
namespace {

constexpr std::string_view kSide = "║";
constexpr std::string_view kFill = "═";

}  // namespace

// Each whole line goes out in one piece: a one-time display passes every
// piece straight to its terminal.
void FramedBox::rule(std::string_view left, std::string_view right) {
  std::string line(left);
  // The fill character takes several bytes, so it is appended as a string, once per column: 42
  // times for a 44-column banner.
  for (int i = 0; i < inside_; ++i) line += kFill;
  line.append(right).push_back('\n');
  out_ << line;
}

void FramedBox::blank() {
  std::string line(kSide);
  // A negative width would become a huge count in the cast, so it is taken as 0.
  line.append(static_cast<std::size_t>(inside_ > 0 ? inside_ : 0), ' ');
  line.append(kSide).push_back('\n');
  out_ << line;
}

void FramedBox::row(std::string_view inside) {
  std::string line(kSide);
  line.append(inside).append(kSide).push_back('\n');
  out_ << line;
}

std::ostream& FramedBox::openRow(std::string_view lead) { return out_ << kSide << lead; }

void printBanner(Console& out, std::initializer_list<std::string_view> rows) {
  FramedBox box(out.out(), kBannerColumns);
  box.top();
  for (std::string_view row : rows) {
    if (row.empty()) {
      box.blank();
    } else {
      box.row(row);
    }
  }
  box.bottom();
}

}  // namespace keepctl
