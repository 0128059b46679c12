#include "util/env_file.hpp"

#include <algorithm>
#include <optional>

#include "util/file_io.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kExportPrefix = "export";

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Char c = decodeUtf8(text, i);
    if (!c.valid()) return false;
    i += c.length;
  }
  return true;
}

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '[' || c == ']';
}

// The text without its leading Unicode white space.
std::string_view trimLeft(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Reads .env text one variable at a time, by the rules of parseEnvLines.
class EnvReader {
 public:
  enum class Step { Variable, End, Failed };

  explicit EnvReader(std::string_view text) : text_(text) {
    if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
  }

  // Reads on to the next variable (name(), value(), line()), the end of the
  // text, or the first line that cannot be read (error()).
  Step next();

  const std::string& name() const { return name_; }
  Secret& value() { return value_; }
  std::size_t line() const { return line_; }
  const Error& error() const { return *error_; }
  // The last step failed because the text ended inside name()'s quoted value.
  bool valueOpen() const { return valueOpen_; }

 private:
  Step failAt(std::size_t line, std::string_view why) {
    value_.wipe();
    error_.emplace(fmt::format("line {}: {}", line, why));
    return Step::Failed;
  }
  // Reads the quoted value that starts at from (just past the opening quote)
  // into value_; the position of the closing quote, or nothing at the end of
  // the text. Counts the line feeds it passes.
  std::optional<std::size_t> readQuoted(char quote, std::size_t from);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t lineNo_ = 1;  // the line pos_ is on
  std::string name_;
  Secret value_;
  std::size_t line_ = 0;
  std::optional<Error> error_;
  bool valueOpen_ = false;
};

EnvReader::Step EnvReader::next() {
  while (pos_ < text_.size()) {
    std::size_t eol = text_.find('\n', pos_);
    if (eol == std::string_view::npos) eol = text_.size();
    const std::size_t number = lineNo_;
    std::string_view statement = trimSpace(text_.substr(pos_, eol - pos_));
    if (statement.empty() || statement.front() == '#') {
      pos_ = eol + 1;
      ++lineNo_;
      continue;
    }
    if (statement.starts_with(kExportPrefix) && statement.size() > kExportPrefix.size() &&
        (statement[kExportPrefix.size()] == ' ' || statement[kExportPrefix.size()] == '\t')) {
      statement = trimLeft(statement.substr(kExportPrefix.size()));
    }
    // The line's own text is never quoted in an error: it may be part of a
    // value (an unquoted key block, say).
    const std::size_t equals = statement.find('=');
    if (equals == std::string_view::npos) return failAt(number, "not a NAME=value line (no \"=\")");
    const std::string_view name = trimSpace(statement.substr(0, equals));
    if (name.empty()) return failAt(number, "no variable name before \"=\"");
    if (!std::all_of(name.begin(), name.end(), isNameChar)) {
      return failAt(number, "a variable name may hold only ASCII letters, digits and _ . - [ ]");
    }
    name_.assign(name);
    line_ = number;

    const auto valueAt = static_cast<std::size_t>(statement.data() + equals + 1 - text_.data());
    const std::string_view rest = trimLeft(text_.substr(valueAt, eol - valueAt));
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
      const char quote = rest.front();
      const auto closed = readQuoted(quote, static_cast<std::size_t>(rest.data() - text_.data()) + 1);
      if (!closed) {
        valueOpen_ = true;
        return failAt(number, fmt::format("the value of {} has no closing {} quote", name_,
                                          quote == '"' ? "double" : "single"));
      }
      std::size_t end = text_.find('\n', *closed + 1);
      if (end == std::string_view::npos) end = text_.size();
      const std::string_view after = trimSpace(text_.substr(*closed + 1, end - *closed - 1));
      if (!after.empty() && after.front() != '#') {
        return failAt(lineNo_, fmt::format("only a comment may follow the closing quote of {}", name_));
      }
      pos_ = end + 1;
    } else {
      std::string_view value = rest;
      if (const std::size_t comment = value.find(" #"); comment != std::string_view::npos) {
        value = value.substr(0, comment);
      }
      value_.assign(trimSpace(value));
      pos_ = eol + 1;
    }
    ++lineNo_;
    // A value is sent as a JSON string, where bad bytes would silently become
    // U+FFFD and corrupt a binary secret.
    if (!isValidUtf8(value_.view())) {
      return failAt(number,
                    fmt::format("the value of {} is not valid UTF-8 (encode binary values, e.g. as base64)", name_));
    }
    return Step::Variable;
  }
  return Step::End;
}

std::optional<std::size_t> EnvReader::readQuoted(char quote, std::size_t from) {
  value_.wipe();
  std::size_t i = from;
  for (;;) {
    std::size_t at = i;
    while (at < text_.size() && text_[at] != quote && text_[at] != '\\' && text_[at] != '\r' && text_[at] != '\n') {
      ++at;
    }
    if (at == text_.size()) break;
    value_.append(text_.substr(i, at - i));
    const char c = text_[at];
    i = at + 1;
    if (c == quote) return at;
    if (c == '\n') {
      ++lineNo_;
      value_.push_back('\n');
      continue;
    }
    const char following = i < text_.size() ? text_[i] : '\0';
    if (c == '\r') {
      // CR LF inside a value is one line feed, as on every other line.
      if (following != '\n') value_.push_back('\r');
      continue;
    }
    // A backslash.
    if (quote == '"') {
      char escaped = '\0';
      switch (following) {
        case 'n': escaped = '\n'; break;
        case 'r': escaped = '\r'; break;
        case 't': escaped = '\t'; break;
        case '"':
        case '\\':
        case '$': escaped = following; break;
        default: break;
      }
      if (escaped != '\0') {
        value_.push_back(escaped);
        ++i;
      } else {
        value_.push_back('\\');
      }
    } else if (following == '\'') {
      value_.push_back('\'');
      ++i;
    } else if (following == '\\') {
      // A doubled backslash stays doubled and escapes no quote after it.
      value_.append("\\\\");
      ++i;
    } else {
      value_.push_back('\\');
    }
  }
  value_.wipe();
  return std::nullopt;
}

}  // namespace

Result<VariableSet> parseEnvLines(std::string_view text) {
  VariableSet variables;
  EnvReader reader(text);
  for (;;) {
    const EnvReader::Step step = reader.next();
    if (step == EnvReader::Step::Failed) return std::unexpected(reader.error());
    if (step == EnvReader::Step::End) break;
    variables.insert_or_assign(reader.name(), std::move(reader.value()));
  }
  if (variables.empty()) return fail("no valid KEY=VALUE pairs found");
  return variables;
}

Result<VariableSet> parseEnvFile(const std::string& path) {
  auto content = readSecretFile(path, kMaxEnvFileBytes);
  if (!content) {
    if (content.error().is(ErrorKind::TooLarge)) {
      return failf("read {}: file is larger than {} bytes", path, kMaxEnvFileBytes);
    }
    return std::unexpected(content.error());
  }
  return parseEnvLines(content->view());
}

EnvTextProgress envTextProgress(std::string_view text) {
  EnvTextProgress progress;
  EnvReader reader(text);
  for (;;) {
    const EnvReader::Step step = reader.next();
    if (step == EnvReader::Step::Variable) {
      progress.names.push_back(reader.name());
      continue;
    }
    if (step == EnvReader::Step::Failed && reader.valueOpen()) {
      progress.names.push_back(reader.name());
      progress.valueOpen = true;
    }
    return progress;
  }
}

void wipeValues(VariableSet& variables) {
  for (auto& [name, value] : variables) value.wipe();
}

}  // namespace keepctl
