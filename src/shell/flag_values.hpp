#pragma once
// A command's flags as declared (FlagSpec) and as one run sees them
// (FlagValues). The declarations never change after the tree is built; each
// run gets values of its own, so nothing one run parsed reaches the next.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace keepctl {

// StringList splits each value at commas; StringArray takes each value whole,
// one per time the flag is given.
enum class FlagKind { Bool, String, Int, StringList, StringArray };

// What tab completion offers for a flag's value.
enum class ValueHint {
  Any,         // the shell's default (file names)
  StackNames,  // the stacks in the configured stacks folder
  Folders,     // folder names only
  Files,       // file names
  Typed,       // a value to type: nothing offered, no file names
};

// One flag as declared: help, completion and parsing all read it from here.
struct FlagSpec {
  FlagKind kind = FlagKind::String;
  std::string name;         // long name without dashes
  std::string defaultText;  // the default as help shows it: "true"/"false", decimal, "[]" (lists start empty), text
  std::string usage;
  char shorthand = '\0';  // '\0': none
  ValueHint values = ValueHint::Any;
};

// The value of every flag of a command for one run, and which were given.
class FlagValues {
 public:
  using Value = std::variant<bool, int, std::string, std::vector<std::string>>;

  // Every declared flag at its default, none given. Never fails.
  static FlagValues defaults(const std::vector<FlagSpec>& flags);

  // The value of the flag with this long name; the name must be one of the
  // command's flags of that kind (a mismatch is a bug in the tree and throws).
  bool boolean(std::string_view name) const;
  int number(std::string_view name) const;
  const std::string& text(std::string_view name) const;
  const std::vector<std::string>& list(std::string_view name) const;

  // True when the flag was set on the command line, even to its default.
  bool given(std::string_view name) const;

  // The storage of one flag, for the parser to bind to; nullptr when unknown.
  Value* slot(std::string_view name);
  // Records that the flag was set on the command line.
  void markGiven(std::string_view name);

 private:
  std::map<std::string, Value, std::less<>> values_;
  std::set<std::string, std::less<>> given_;
};

}  // namespace keepctl
