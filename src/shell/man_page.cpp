/*
 * Writes the manual page as roff source in one string. manPage sets the order of the sections: the
 * parts about commands and flags come from the command tree through the same helpers that help
 * uses, while files, environment and exit status are prose kept here by hand. Text passes through
 * roffEscape once on its way in, and the roff requests are added around the escaped text. Each
 * helper ends its output with a line end, because the next request is recognized only at the start
 * of a line.
 */
#include "shell/man_page.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "session/bounds.hpp"
#include "shell/flags.hpp"
#include "shell/help.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"
#include "workspace/resolve.hpp"
#include "workspace/stack_layout.hpp"

namespace keepctl {
namespace {

// Font changes inside a text line.
std::string bold(std::string_view text) { return "\\fB" + roffEscape(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roffEscape(text) + "\\fR"; }

// The roff of help text: lines that start with a blank keep their layout (the
// examples in the completion help), the others are filled into paragraphs, and
// an empty line starts a new paragraph.
std::string paragraphs(std::string_view text) {
  // Two states drive the loop: verbatim means a .nf block is open, pending means the next text
  // needs a .PP. "Run", "  x", "End" on three lines give .PP, Run, .nf, "  x", .fi, End. Several
  // empty lines in a row still make one break, and empty lines at the end make none.
  std::string out;
  bool verbatim = false;
  bool pending = true;  // a paragraph break is due before the next text
  for (const std::string& line : split(text, '\n')) {
    if (trimSpace(line).empty()) {
      // An open block is closed before the break, so an example with an empty line inside becomes
      // two .nf blocks.
      if (verbatim) out += ".fi\n";
      verbatim = false;
      pending = true;
      continue;
    }
    // front() is valid here because empty lines were skipped above.
    bool indented = line.front() == ' ' || line.front() == '\t';
    // Requests are written only when the layout changes or a paragraph starts; further lines of
    // the same kind follow without any.
    if (pending || indented != verbatim) {
      if (verbatim) out += ".fi\n";
      // An example directly below its text, with no empty line between, stays in the same
      // paragraph and only switches filling off.
      if (pending) out += ".PP\n";
      if (indented) out += ".nf\n";
      verbatim = indented;
      pending = false;
    }
    out += roffEscape(line) + "\n";
  }
  // A text that ends inside an example must still close it, or the rest of the page would be set
  // unfilled.
  if (verbatim) out += ".fi\n";
  return out;
}

// "-h, --help" and the value word, as a tagged paragraph's tag.
std::string flagTag(const FlagSpec& flag) {
  // The tag has to stay on one line, since .TP takes just the next input line as the tag.
  std::string tag;
  if (flag.shorthand != '\0') tag += bold(std::string("-") + flag.shorthand) + ", ";
  tag += bold("--" + flag.name);
  if (std::string word = flagValueWord(flag); !word.empty()) tag += " " + italic(word);
  return tag;
}

std::string flagList(const Command& cmd) {
  std::string out;
  for (const FlagSpec& flag : flagsByName(cmd)) {
    // The first line after .TP is the tag and what follows is the indented body, so the order of
    // these two lines matters.
    out += ".TP\n" + flagTag(flag) + "\n" + roffEscape(flagHelpText(flag)) + "\n";
  }
  return out;
}

// The use line with the command path in bold.
std::string synopsisLine(const Command& cmd) {
  // The use line is cut by length, which relies on it starting with the command path: "keepctl
  // deploy [flags]" with the path "keepctl deploy" leaves " [flags]" in plain type. The min keeps
  // substr from throwing when the use line is the shorter of the two.
  std::string line = useLine(cmd);
  std::string path = cmd.path();
  return bold(path) + roffEscape(line.substr(std::min(path.size(), line.size()))) + "\n";
}

// Shows the short help and then the long help as well, unlike helpText, which picks one of them.
// Only this command is written; its own children are not visited.
std::string commandSection(const Command& cmd) {
  std::string out = ".SS " + roffEscape(cmd.name()) + "\n" + synopsisLine(cmd);
  out += paragraphs(cmd.shortHelp);
  if (!cmd.longHelp.empty()) out += paragraphs(cmd.longHelp);
  if (!cmd.aliases.empty()) {
    std::vector<std::string> names;
    names.reserve(cmd.aliases.size());
    for (const auto& alias : cmd.aliases) names.push_back(bold(alias));
    out += ".PP\nAliases: " + join(names, ", ") + "\n";
  }
  // .RS indents the flag list below its label and needs the matching .RE, or the following
  // sections would stay indented.
  if (!cmd.flags.empty()) out += ".PP\nFlags:\n.RS\n" + flagList(cmd) + ".RE\n";
  return out;
}

std::string upperAscii(std::string_view text) {
  std::string upper(text);
  // The lambda takes an unsigned char because toupper is undefined for negative values, which
  // bytes beyond ASCII have where char is signed.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// A section title from a help group title: "Setup Commands:" -> "SETUP COMMANDS".
std::string sectionTitle(std::string_view title) { return upperAscii(trimChars(title, ": ")); }

// The listed children in help's order: by group, then the ungrouped ones
// (help's "Additional Commands"), each group sorted by name.
std::string manCommandSections(const Command& root) {
  std::string out;
  auto children = root.sortedChildren();
  // The body is gathered before the heading is written, so a group without shown children leaves
  // no empty section. The quotes keep a title of several words one argument of .SH, and roffEscape
  // turns a quote inside the title into an escape that cannot end it.
  auto section = [&](std::string_view title, std::string_view group) {
    std::string body;
    for (const Command* child : children) {
      if (child->shownInLists() && child->group == group) body += commandSection(*child);
    }
    if (!body.empty()) out += ".SH \"" + roffEscape(sectionTitle(title)) + "\"\n" + body;
  };
  for (const HelpGroup& group : root.groups) section(group.title, group.id);
  // The empty group id selects the children that belong to no group; they come last.
  section(root.groups.empty() ? "Commands" : "Additional Commands", "");
  return out;
}

// One tagged paragraph: an italic tag and plain text.
std::string entry(std::string_view tag, std::string_view text) {
  return ".TP\n" + italic(tag) + "\n" + roffEscape(text) + "\n";
}

// What the program reads and writes on disk; kept in step with the workspace
// and server layers (config file, token cache) and with deploy, init and
// backup.
std::string filesSection() {
  // Paths built with fmt::format follow the workspace constants when those change. The
  // descriptions, and paths written out in full, do not: a renamed file or a changed mode has to
  // be edited here by hand.
  return ".SH FILES\n" +
         entry("$XDG_CONFIG_HOME/keepctl/config.yaml",
               "The configuration, remembered between runs: stacks_dir (the stacks folder), the root stack's "
               "default_site_url and subdomain_pattern, secret_organization, and the last oidc_discovery_url and "
               "oidc_client_id. Never holds a secret. A missing file is an empty configuration. The folder is "
               "created with mode 0755 and the file with mode 0644.") +
         entry("$XDG_CONFIG_HOME/keepctl/tokens/",
               "The cache of the operator's own tokens (folder mode 0700): one file per server address, named after "
               "the first 16 hexadecimal digits of the SHA-256 digest of the address, holding the token and its "
               "expiry (mode 0600). Tokens are never removed by keepctl; delete a file to forget its token. "
               "A token taken from BAO_TOKEN is never cached.") +
         entry("STACKS_DIR/openbao/, STACKS_DIR/openbao-NAME/",
               "A stack: the root instance, or the stack called NAME, in the stacks folder named by stacks_dir. "
               "A folder is a stack when it holds docker-compose.yml.") +
         entry(fmt::format("STACKS_DIR/*/{}", kComposeFile), "The Compose file that deploy writes and starts.") +
         entry(fmt::format("STACKS_DIR/*/{}", kServerConfigFile), "The server configuration that deploy writes.") +
         entry(fmt::format("STACKS_DIR/*/{}", kUnsealKeyFile),
               "The generated unseal key (mode 0600, owned by the server's user 100, group 1000). "
               "It is never shown and never replaced; backup puts it, encrypted, into the backup file.") +
         entry(fmt::format("STACKS_DIR/*/{}/", kDataFolder), "The server's storage (owned by the server's user).") +
         entry(fmt::format("STACKS_DIR/*/{}", kAuditLogFile),
               "The server's audit log (folder mode 0700, file mode 0600, both the server's user's), declared in "
               "bao.hcl of stacks deployed with it: a JSON line per request and per response, secrets and tokens as "
               "hmac-sha256 values. logs --audit shows it. The server reopens it on SIGHUP (docker compose kill -s "
               "HUP), so it can be moved aside to rotate it. Not part of a backup.") +
         entry(fmt::format("STACKS_DIR/{}/", kRemovedFolder),
               "Stacks that remove moved aside, each as FOLDER-YYYYMMDDTHHMMSSZ (UTC), data and unseal key "
               "included. Not scanned as stacks; nothing in it is ever deleted by keepctl.") +
         entry(fmt::format("STACKS_DIR/*/{}", kStackMetaFile),
               "has_recovery_keys, written by init; it decides whether setup-oidc may revoke the root token.") +
         entry("OUT/openbao[-NAME]-YYYYMMDD-HHMMSS.keepctl-backup",
               "A backup file written by backup (mode 0600, never replacing a file): the stack's Raft snapshot, "
               "docker-compose.yml, config/bao.hcl, stack.yaml and unseal key, encrypted with a key derived from "
               "the passphrase by Argon2id and sealed in authenticated XChaCha20-Poly1305 chunks. While it is "
               "written it is a hidden .keepctl-backup-*.partial file in the same folder.");
}

// A bound as KEEPCTL_TIMEOUTS writes it: whole seconds when it is some.
std::string durationText(std::chrono::milliseconds bound) {
  // 2000 ms becomes "2s" and 1500 ms becomes "1500ms", so no fraction is ever lost or written.
  if (bound.count() % 1000 == 0) return fmt::format("{}s", bound.count() / 1000);
  return fmt::format("{}ms", bound.count());
}

// The time bounds and their defaults, kept in step with the session layer.
std::string boundsText() {
  // A default-constructed Bounds supplies the numbers, so a changed default reaches the page by
  // itself. The placeholders are filled by position: the arguments must stay in the order in which
  // the text names the keys. Two swapped ones would still compile, as all are strings, and
  // document the wrong bound.
  const Bounds defaults;
  return fmt::format(
      "How long keepctl waits on parties that may never answer, as comma-separated key=duration entries, "
      "each duration a whole number of ms or s from 1ms to 3600s: discovery, the fetch of the identity "
      "provider's discovery document (default {}); clipboard, one run of a clipboard program ({}); "
      "status-probe, each stack's probe in the status summary ({}); menu-probe, each stack's health probe in "
      "the guided menu ({}); signal-hold, how long a signal waits while init, a root token rotation or "
      "rotate-oidc changes the server and shows what that gave ({}); group-list, the whole listing of the "
      "group bindings, which is cut past it ({}); server-ready, each wait after init and after enabling "
      "secret/ until the server is active and the engine takes requests ({}). Unset keys keep their defaults. "
      "Meant for tests, which shorten the waits, e.g. discovery=2s,clipboard=1s. An unknown key or a bad "
      "duration is an error before any command runs.",
      durationText(defaults.discovery), durationText(defaults.clipboard), durationText(defaults.statusProbe),
      durationText(defaults.menuProbe), durationText(defaults.signalHold), durationText(defaults.groupList),
      durationText(defaults.serverReady));
}

// The server address and the bounds text are computed; the order of precedence described for
// BAO_ADDR is prose and must be changed together with the code that resolves the address.
std::string environmentSection() {
  return ".SH ENVIRONMENT\n" +
         entry("XDG_CONFIG_HOME",
               "The base of the configuration folder when set and not empty; otherwise $HOME/.config is used, "
               "and .config in the working folder when HOME is not set either.") +
         entry("HOME",
               "The home folder: the configuration folder lies below it (see XDG_CONFIG_HOME), and deploy offers "
               "$HOME/stacks as the stacks folder.") +
         entry("BAO_ADDR",
               "The server address for commands that talk to one server, used when neither --addr nor --name is "
               "given and the working folder lies in no stack. After it come the configured default_site_url and "
               "the built-in default, " +
                   std::string(defaultServerAddr()) + ".") +
         entry("BAO_TOKEN",
               "The operator's token. secrets-init and rotate-oidc check it with the server and use it instead of "
               "asking for one; status uses it instead of a cached token for the authenticated details. It is "
               "never written to the token cache.") +
         entry(kBoundsVariable, boundsText()) +
         entry("PATH", "Where docker, sudo and the clipboard programs (wl-copy, xclip, xsel, pbcopy) are found.") +
         entry("PWD",
               "The working folder as the shell names it, when it names the current folder; a stack is found "
               "from the working folder by this name.");
}

std::string exitStatusSection() {
  // roffEscape does not end its line, so the pieces after it start with a line end of their own;
  // without that, ".TP" would be printed as text. The closing .PP leaves the indentation of the
  // tagged entries for the note on signals.
  return ".SH \"EXIT STATUS\"\n"
         ".TP\n0\n" +
         roffEscape(
             "Success; also when a workflow stops with guidance instead of an error, for example when the "
             "stack already exists or the recovery keys have not been confirmed as saved.") +
         "\n.TP\n1\n" +
         roffEscape(
             "An error: an unknown command or flag, a wrong argument, or a failed workflow. \"Error: \" and "
             "the message, the usage text (or a hint to --help) and the message once more go to standard "
             "error.") +
         "\n.PP\n" +
         roffEscape(
             "A signal that ends keepctl at a hidden prompt first restores the terminal's echo; the process "
             "then ends by that signal (status 128 plus its number in the shell).") +
         "\n";
}

}  // namespace

// Works in two passes: the first escapes characters, the second guards line starts. It must be
// applied once to raw text, as a second call would escape the backslashes of the first. Line ends
// are kept, so text of several lines stays several input lines.
std::string roffEscape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      Utf8Char ch = decodeUtf8(text, i);
      // The bytes C3 A9 become \[u00E9]. An invalid sequence is written as U+FFFD rather than
      // failing. The index moves on by the decoded length, so the loop depends on that being at
      // least 1, also for invalid input.
      out += fmt::format("\\[u{:04X}]", ch.valid() ? static_cast<unsigned>(ch.code) : 0xFFFDU);
      i += ch.length;
      continue;
    }
    ++i;
    switch (c) {
      // A bare backslash would start a roff escape. A bare hyphen may be set as a typographic
      // hyphen, which breaks searching for and copying flags such as --name. The quote is escaped
      // so that the text can also stand inside a quoted request argument.
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '"': out += "\\(dq"; break;
      case '\n': out += '\n'; break;
      case '\t': out += ' '; break;
      default:
        // Other control characters, among them carriage return and DEL, match neither case nor
        // range and vanish from the page.
        if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
        break;
    }
  }
  // "." and "'" open a request at the start of a line.
  std::string protectedOut;
  // The start of the text counts as a line start too, since callers often put it at the beginning
  // of a line. ".env" becomes "\&.env", where \& has no width and only keeps the dot from being
  // first. Where the text lands in the middle of a line, the extra \& prints nothing.
  bool lineStart = true;
  for (char c : out) {
    if (lineStart && (c == '.' || c == '\'')) protectedOut += "\\&";
    protectedOut += c;
    lineStart = c == '\n';
  }
  return protectedOut;
}

std::string manPage(const Command& root) {
  std::string page = ".\\\" Written from the keepctl command tree at build time; edit the tree, not this file.\n";
  // Name and version go through roffEscape, so a quote or backslash in them cannot break up the
  // arguments of .TH.
  page += ".TH " + roffEscape(upperAscii(root.name())) + R"( 1 "" ")" + roffEscape(root.name() + " " + root.version) +
          "\" \"User Commands\"\n";
  // Tools that index manual pages, such as whatis and apropos, expect this "name \- description"
  // form on one line.
  page += ".SH NAME\n" + roffEscape(root.name()) + " \\- " + roffEscape(root.shortHelp) + "\n";

  // .nf keeps the two synopsis forms on lines of their own; filled text would run them together.
  page += ".SH SYNOPSIS\n.nf\n" + synopsisLine(root) + bold(root.name()) + " " + italic("command") + " [flags]\n.fi\n";

  page += ".SH DESCRIPTION\n" + paragraphs(root.longHelp.empty() ? root.shortHelp : root.longHelp);
  // The heading is written only along with flags, so a root without any gets no empty OPTIONS
  // section.
  if (!root.flags.empty()) page += ".SH OPTIONS\n" + flagList(root);

  page += manCommandSections(root);
  page += filesSection();
  page += environmentSection();
  page += exitStatusSection();
  return page;
}

}  // namespace keepctl
