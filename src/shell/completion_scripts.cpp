// The four completion scripts. Each is a template in which @NAME@ stands for
// the program's name and @IDENT@ for the same name usable in function names.

#include "shell/completion_scripts.hpp"

#include <string>
#include <string_view>

namespace keepctl {
namespace {

constexpr std::string_view kBash =
    R"SCRIPT(# bash completion for @NAME@                              -*- shell-script -*-
#
# Load it into the current shell:  source <(@NAME@ completion bash)
# or into every new shell:         @NAME@ completion bash >> ~/.bashrc
#
# @NAME@ answers each request itself: it runs as
#   @NAME@ __complete <words before the cursor...> <word at the cursor>
# and prints one candidate a line ("name<TAB>description"), then ":<directive>",
# whose bits mean 1: offer nothing, 2: no blank after the word, 4: no file names,
# 16: folder names only.

__@IDENT@_request()
{
    local program=$1
    shift
    # The words come unexpanded; a leading ~/ is the one expansion worth doing.
    if [[ $program == "~/"* ]]; then
        program=$HOME/${program#"~/"}
    fi
    "$program" __complete "$@" 2>/dev/null
}

# Turns the candidates in COMPREPLY into "name  (description)" lines, one per
# screen line, cut to the terminal width.
__@IDENT@_describe()
{
    local columns=${COLUMNS:-80} width=0 entry name description line i
    for entry in "${COMPREPLY[@]}"; do
        name=${entry%%$'\t'*}
        (( ${#name} > width )) && width=${#name}
    done
    for i in "${!COMPREPLY[@]}"; do
        entry=${COMPREPLY[i]}
        name=${entry%%$'\t'*}
        line=$name
        if [[ $entry == *$'\t'* ]]; then
            description=${entry#*$'\t'}
            local room=$(( columns - width - 6 ))
            if (( ${#description} > room && room > 3 )); then
                description="${description:0:room-3}..."
            fi
            printf -v line '%-*s  (%s)' "$width" "$name" "$description"
        fi
        printf -v 'COMPREPLY[i]' '%-*s' "$(( columns - 1 ))" "$line"
    done
}

__start_@IDENT@()
{
    # Split what stands before the cursor at blanks; a blank at the end starts
    # a new, empty word. Splitting ourselves keeps "--flag=value" one word.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<< "$line"
    if [[ $line =~ [[:space:]]$ || ${#words[@]} -lt 2 ]]; then
        words+=("")
    fi
    local cur=${words[${#words[@]}-1]}

    local output directive=0
    local -a lines=()
    output=$(__@IDENT@_request "${words[@]}")
    if [[ -n $output ]]; then
        mapfile -t lines <<< "$output"
    fi
    if (( ${#lines[@]} > 0 )) && [[ ${lines[${#lines[@]}-1]} == :* ]]; then
        directive=${lines[${#lines[@]}-1]#:}
        unset "lines[${#lines[@]}-1]"
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0

    COMPREPLY=()
    (( directive & 1 )) && return 0
    (( directive & 2 )) && compopt -o nospace
    (( directive & 4 )) && compopt +o default
    if (( directive & 16 )); then
        compopt +o default -o filenames
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return 0
    fi

    local entry
    for entry in "${lines[@]}"; do
        [[ ${entry%%$'\t'*} == "$cur"* ]] && COMPREPLY+=("$entry")
    done
    if (( ${#COMPREPLY[@]} == 1 )); then
        COMPREPLY=("${COMPREPLY[0]%%$'\t'*}")
    elif (( ${#COMPREPLY[@]} > 1 )); then
        __@IDENT@_describe
    fi
    return 0
}

# With no candidates and no directive against it, bash offers file names.
complete -o default -F __start_@IDENT@ @NAME@
)SCRIPT";

// Arrays count from 1 here, so words[1] is the program. For "keepctl completion ba" CURRENT is 3:
// the slice 2 to CURRENT-1 gives "completion", and PREFIX gives "ba", the part of the word left of
// the cursor. The Q flag takes off one level of shell quoting, and the @ inside quotes keeps empty
// words as arguments. Colons in a name are escaped because _describe splits name from description
// at the first bare colon. The closing test tells an autoloaded file, which must answer the
// request already running, from a sourced one, which only has to register the function.
constexpr std::string_view kZsh = R"SCRIPT(#compdef @NAME@
# zsh completion for @NAME@
#
# Load it into the current shell (after compinit):  source <(@NAME@ completion zsh)
# or save it as _@NAME@ in a folder on $fpath.
#
# @NAME@ answers each request itself: it runs as
#   @NAME@ __complete <words before the cursor...> <word at the cursor>
# and prints one candidate a line ("name<TAB>description"), then ":<directive>",
# whose bits mean 1: offer nothing, 2: no blank after the word, 4: no file names,
# 16: folder names only.

_@IDENT@()
{
    local program=${words[1]} output entry name directive=0
    local -a request lines candidates suffix
    if [[ $program == '~/'* ]]; then
        program=$HOME/${program#'~/'}
    fi
    # The words before the cursor without the program, then the word at the cursor.
    request=("${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}")
    output=$("$program" __complete "${request[@]}" 2>/dev/null)
    lines=("${(@f)output}")
    if [[ ${lines[-1]} == :<-> ]]; then
        directive=${lines[-1]#:}
        lines[-1]=()
    fi

    (( directive & 1 )) && return 1
    if (( directive & 16 )); then
        _files -/
        return
    fi
    for entry in "${lines[@]}"; do
        [[ -z $entry ]] && continue
        name=${entry%%$'\t'*}
        name=${name//:/\\:}
        if [[ $entry == *$'\t'* ]]; then
            candidates+=("$name:${entry#*$'\t'}")
        else
            candidates+=("$name")
        fi
    done
    if (( ${#candidates} )); then
        (( directive & 2 )) && suffix=(-S '')
        _describe -t @IDENT@-candidates '@NAME@' candidates "${suffix[@]}"
        return
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ ${funcstack[1]} == _@IDENT@ ]]; then
    # Autoloaded from $fpath: this file is the body of _@IDENT@.
    _@IDENT@ "$@"
else
    compdef _@IDENT@ @NAME@
fi
)SCRIPT";

// The -n condition does the work: it runs the program and leaves the result in a global variable,
// which the single-quoted -a text reads only afterwards. Both must therefore use the same variable
// name. Its exit status decides about file names: on success -f keeps them out, even with an empty
// list, and on failure the rule does not apply and fish offers its own. That is why bit 1 empties
// the list and still returns 0, while no output without bit 4 returns 1.
constexpr std::string_view kFish = R"SCRIPT(# fish completion for @NAME@
#
# Save it as ~/.config/fish/completions/@NAME@.fish, or load it into the
# current shell:  @NAME@ completion fish | source
#
# @NAME@ answers each request itself: it runs as
#   @NAME@ __complete <words before the cursor...> <word at the cursor>
# and prints one candidate a line ("name<TAB>description"), then ":<directive>",
# whose bits mean 1: offer nothing, 2: no blank after the word, 4: no file names,
# 16: folder names only.

# Asks @NAME@ and keeps the candidates in $__@IDENT@_candidates. Fails when the
# shell should offer file names instead.
function __@IDENT@_request_candidates
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l program $words[1]
    set -e words[1]
    set -l output ($program __complete $words "$current" 2>/dev/null)
    set -l directive 0
    if set -q output[1]; and string match -qr -- '^:[0-9]+$' $output[-1]
        set directive (string sub -s 2 -- $output[-1])
        set -e output[-1]
    end
    set -g __@IDENT@_candidates
    if test (math "bitand($directive, 1)") -ne 0
        return 0
    end
    if test (math "bitand($directive, 16)") -ne 0
        set -g __@IDENT@_candidates (__fish_complete_directories "$current")
        return 0
    end
    set -g __@IDENT@_candidates $output
    if not set -q output[1]; and test (math "bitand($directive, 4)") -eq 0
        return 1
    end
    return 0
end

# @NAME@ answers for all of its words; drop completions loaded before.
complete -c @NAME@ -e
complete -c @NAME@ -n __@IDENT@_request_candidates -f -a '$__@IDENT@_candidates'
)SCRIPT";

// The @( ) wrappers keep a single word or line an array, so that Count and the index -1 work on
// whole elements and not on characters. PowerShell adds no blank after a native completion, so the
// script appends one unless bit 2 is set, and shows the bare name in the list. The description
// falls back to the name because CompletionResult refuses an empty tooltip. Get-ChildItem gives
// only the last part of a path, hence the parent typed so far is joined on again: for "a/b" a
// folder "bin" is offered under "a".
constexpr std::string_view kPowerShell = R"SCRIPT(# powershell completion for @NAME@
#
# Load it into the current session:
#   @NAME@ completion powershell | Out-String | Invoke-Expression
# or add that line to $PROFILE.
#
# @NAME@ answers each request itself: it runs as
#   @NAME@ __complete <words before the cursor...> <word at the cursor>
# and prints one candidate a line ("name<TAB>description"), then ":<directive>",
# whose bits mean 1: offer nothing, 2: no blank after the word, 4: no file names,
# 16: folder names only.

Register-ArgumentCompleter -CommandName '@NAME@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words that start before the cursor; the first is the program itself.
    $elements = @($CommandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $CursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $program = $elements[0]
    $words = @()
    if ($elements.Count -gt 1) { $words = @($elements[1..($elements.Count - 1)]) }
    # The last word is the one at the cursor, completed as typed so far.
    if ($WordToComplete -eq '') {
        $words += ''
    } elseif ($words.Count -gt 0) {
        $words[-1] = $WordToComplete
    }
    if ($PSVersionTable.PSVersion -lt [version]'7.3') {
        # Older releases drop empty arguments to programs; quote them.
        $words = @($words | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }

    $output = @(& $program __complete @words 2>$null)
    $directive = 0
    if ($output.Count -gt 0 -and $output[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        $output = @($output | Select-Object -First ($output.Count - 1))
    }
    if ($directive -band 1) { return }
    if ($directive -band 16) {
        $parent = Split-Path -Path $WordToComplete -Parent
        return @(Get-ChildItem -Directory -Path "$WordToComplete*" -ErrorAction SilentlyContinue | ForEach-Object {
            $path = if ($parent) { Join-Path $parent $_.name } else { $_.name }
            [System.Management.Automation.CompletionResult]::new($path, $path, 'ProviderContainer', $path)
        })
    }

    $results = @(foreach ($line in $output) {
        if ($line -eq '') { continue }
        $name, $description = $line -split "`t", 2
        if (-not $name.StartsWith($WordToComplete, [System.StringComparison]::Ordinal)) { continue }
        if (-not $description) { $description = $name }
        $text = $name
        if (-not ($directive -band 2)) { $text = "$name " }
        [System.Management.Automation.CompletionResult]::new($text, $name, 'ParameterValue', $description)
    })
    if ($results.Count -gt 0) { return $results }
    # Nothing to offer: an empty answer keeps PowerShell from offering file names.
    if ($directive -band 4) { return '' }
}
)SCRIPT";

// Makes one pass over the template and copies it with both placeholders replaced. Inserted text is
// not scanned again, so a program name that itself contains a placeholder is left as it stands.
std::string fill(std::string_view text, std::string_view program) {
  // A name such as "my-tool.v2" becomes "my_tool_v2". A leading digit needs no care, since the
  // templates put an underscore before the placeholder in each function name.
  std::string ident(program);
  for (char& c : ident) {
    // Spelled out as ASCII ranges so that the locale has no say; each byte of a multi-byte
    // character becomes its own underscore.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) c = '_';
  }
  std::string out;
  // Only a first guess: "keepctl" is one character longer than its placeholder, so the result can
  // outgrow this and the string then reallocates.
  out.reserve(text.size());
  // No step in the loop header, because each branch moves i by what it consumed.
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("@NAME@")) {
      out += program;
      // The length of the placeholder "@NAME@"; it must change along with the literal tested
      // above, as must the 7 below.
      i += 6;
    } else if (text.substr(i).starts_with("@IDENT@")) {
      out += ident;
      i += 7;
    } else {
      // Any other @ is script syntax, as in "${words[@]}" or @words, and goes through untouched.
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

// The names are matched exactly, so "Bash" finds nothing. They must stay in step with
// completionShells(), which lists the same four: a shell added only there would be listed but get
// nullopt here.
std::optional<std::string> completionScript(std::string_view shell, std::string_view program) {
  if (shell == "bash") return fill(kBash, program);
  if (shell == "zsh") return fill(kZsh, program);
  if (shell == "fish") return fill(kFish, program);
  if (shell == "powershell") return fill(kPowerShell, program);
  return std::nullopt;
}

}  // namespace keepctl
