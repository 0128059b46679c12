// A small HCL scanner: enough structure (strings, comments, braces,
// attributes) to find one block and one attribute in it, so that the rest
// of the file stays byte for byte what the operator has.

#include "workspace/listener_option.hpp"

#include <cctype>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace keepctl {
namespace {

constexpr std::string_view kOption = "disable_unauthed_generate_root_endpoints";

// Newline and Other carry no meaning of their own but keep tokens apart: the matches below look at
// consecutive tokens, so an attribute or block header split over two lines is not recognised.
enum class Kind { Word, String, Open, Close, Equals, Newline, Other };

// Half-open byte offsets into the scanned text; a String's range includes its quotes.
struct Token {
  Kind kind;
  std::size_t begin;
  std::size_t end;
};

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.'; }

// Blanks and comments give no token, so braces in them are not counted. Tokens keep offsets rather
// than text, which lets the edit cut the original bytes.
Result<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      tokens.push_back({Kind::Newline, i, i + 1});
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      // An unclosed comment swallows the rest of the text.
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else if (c == '"') {
      // A backslash skips the byte after it, so an escaped quote does not end the string. That
      // step can pass the end of the text, hence the cap below.
      const std::size_t begin = i++;
      while (i < text.size() && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, text.size());
      tokens.push_back({Kind::String, begin, i});
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
      // A heredoc body may hold braces or quotes that would be read as structure, so the text is
      // refused.
      return fail("a heredoc, which this edit does not read");
    } else if (c == '{') {
      tokens.push_back({Kind::Open, i, i + 1});
      ++i;
    } else if (c == '}') {
      tokens.push_back({Kind::Close, i, i + 1});
      ++i;
    } else if (c == '=') {
      tokens.push_back({Kind::Equals, i, i + 1});
      ++i;
    } else if (wordChar(c)) {
      const std::size_t begin = i;
      while (i < text.size() && wordChar(text[i])) ++i;
      tokens.push_back({Kind::Word, begin, i});
    } else {
      tokens.push_back({Kind::Other, i, i + 1});
      ++i;
    }
  }
  return tokens;
}

// One `listener "tcp" { ... }` at the top level.
struct Listener {
  std::size_t close = 0;        // offset of its closing brace
  std::string address;          // the address attribute's string, quotes removed
  std::optional<Token> option;  // the value of the option, when set
  std::size_t indentFrom = 0;   // the first attribute's line start
  std::size_t indentTo = 0;     // and its first character
};

}  // namespace

// One pass collects the matching listeners, and the text is edited only once the braces balance
// and exactly one match is left, so a failure returns no half-made edit.
Result<std::string> enableUnauthedGenerateRoot(std::string_view config) {
  const std::vector<Token> tokens = TRY(tokenize(config));
  auto text = [&](const Token& t) { return config.substr(t.begin, t.end - t.begin); };
  std::vector<Listener> matches;
  int depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == Kind::Open) ++depth;
    if (t.kind == Kind::Close && --depth < 0) return fail("unbalanced braces");
    const bool listener = depth == 0 && t.kind == Kind::Word && text(t) == "listener" && i + 2 < tokens.size() &&
                          tokens[i + 1].kind == Kind::String && text(tokens[i + 1]) == "\"tcp\"" &&
                          tokens[i + 2].kind == Kind::Open;
    if (!listener) continue;
    Listener found;
    bool first = true;
    int inner = 1;
    std::size_t j = i + 3;
    for (; j < tokens.size() && inner > 0; ++j) {
      const Token& u = tokens[j];
      if (u.kind == Kind::Open) ++inner;
      // Leaves j on the closing brace, which the code after the loop needs; running out of tokens
      // instead leaves inner above zero.
      if (u.kind == Kind::Close && --inner == 0) break;
      const bool attribute = inner == 1 && u.kind == Kind::Word && j + 2 < tokens.size() &&
                             tokens[j + 1].kind == Kind::Equals &&
                             (tokens[j + 2].kind == Kind::Word || tokens[j + 2].kind == Kind::String);
      if (!attribute) continue;
      if (first) {
        first = false;
        found.indentTo = u.begin;
        const std::size_t lineStart = config.rfind('\n', u.begin);
        found.indentFrom = lineStart == std::string_view::npos ? 0 : lineStart + 1;
      }
      const std::string_view value = text(tokens[j + 2]);
      if (text(u) == "address" && tokens[j + 2].kind == Kind::String && value.size() >= 2) {
        found.address = std::string(value.substr(1, value.size() - 2));
      }
      if (text(u) == kOption) found.option = tokens[j + 2];
    }
    if (inner != 0) return fail("unbalanced braces");
    found.close = tokens[j].begin;
    if (found.address.ends_with(fmt::format(":{}", kPublishedListenerPort))) matches.push_back(found);
    // The scan goes on after the block's closing brace. Neither of the block's own braces was
    // counted in depth, which stays 0.
    i = j;
  }
  if (depth != 0) return fail("unbalanced braces");
  if (matches.empty()) return failf("no listener \"tcp\" on port {}", kPublishedListenerPort);
  if (matches.size() > 1) return failf("more than one listener \"tcp\" on port {}", kPublishedListenerPort);
  const Listener& found = matches.front();
  std::string edited(config);
  if (found.option) {
    // The copy is still identical to config here, so the token's offsets fit. Only the value
    // changes: "= true # note" becomes "= false # note".
    edited.replace(found.option->begin, found.option->end - found.option->begin, "false");
    return edited;
  }
  // The line goes before the closing brace, indented as the block's first
  // attribute (two spaces when there is none, or it shares the brace's line).
  std::string indent = "  ";
  if (found.indentTo > found.indentFrom) {
    const std::string_view lead = config.substr(found.indentFrom, found.indentTo - found.indentFrom);
    if (lead.find_first_not_of(" \t") == std::string_view::npos) indent = std::string(lead);
  }
  const std::size_t lineStart = config.rfind('\n', found.close);
  const std::size_t from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  // True when only blanks stand before the brace on its line. The new line then goes in at that
  // line's start, and the brace keeps its indentation.
  const bool braceAlone = config.substr(from, found.close - from).find_first_not_of(" \t") == std::string_view::npos;
  const std::string line = fmt::format("{}{} = false\n", indent, kOption);
  if (braceAlone) {
    edited.insert(from, line);
  } else {
    edited.insert(found.close, "\n" + line);
  }
  return edited;
}

}  // namespace keepctl
