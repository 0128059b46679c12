#pragma once
// Text helpers that treat text as Unicode: trimming and lower-casing by
// Unicode rules, padding counted in characters rather than bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keepctl {

// The text without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);

// The text lower-cased by Unicode rules (invalid UTF-8 bytes stay as they are).
std::string toLower(std::string_view text);

// True when text begins (ends) with the given prefix (suffix).
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// The pieces of text between separators; an empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator);

// The items joined with the separator between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// The text with one leading prefix removed when present.
std::string_view trimPrefix(std::string_view text, std::string_view prefix);

// The text without any of the given characters at either end.
std::string_view trimChars(std::string_view text, std::string_view chars);

// The number of Unicode code points in valid UTF-8 text (other bytes count one each).
std::size_t displayWidth(std::string_view text);

// The text padded on the right with blanks to width characters; never cut.
std::string padRight(std::string_view text, std::size_t width);

// The decimal integer in text: an optional sign, then digits only; nothing else.
std::optional<long long> parseInteger(std::string_view text);

// The text in double quotes with every character an operator could not see
// escaped: \" and \\, \a \b \f \n \r \t \v, \xNN for other ASCII controls
// and invalid UTF-8 bytes, \uNNNN or \UNNNNNNNN for code points that do not
// print. Printable non-ASCII text stays as it is.
std::string quoteText(std::string_view text);

}  // namespace keepctl
