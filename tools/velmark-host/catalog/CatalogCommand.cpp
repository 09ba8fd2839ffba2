// velmark-host catalog: the changes between two catalogue versions, the
// generated reference pages, and the built-in catalogue itself.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "VelmarkCatalog/Catalog.h"
#include "VelmarkTrace/Printable.h"
#include "catalog/CatalogCommands.h"
#include "catalog/ReferenceDocs.h"
#include "common/CommandFiles.h"

namespace velmark_host {

using VelmarkTrace::Printable;
using VelmarkTrace::VisibleMessage;

namespace {

// Compares two catalogue files and writes or checks the reference pages made from the built-in
// catalogue, or prints that catalogue. AddCatalogCommand registers the subcommands and binds their
// arguments to one shared CatalogOptions, which the parser fills before the returned function
// picks the command to run. A comparison passes both files through ReadFile, lists the changes,
// and asks VersionRule for a verdict when the flag is set. The docs path builds all pages in
// memory, then hands the same map to CheckDocs or WriteDocs. Exit status 2 means the input could
// not be used, and 1 a broken rule, stale pages or a failed write.
struct CatalogOptions {
  std::string before, after;
  bool checkVersion = false;
  std::string docsDir;
  bool checkDocs = false;
};

// A catalogue is far smaller; a larger file is refused before it is read whole.
constexpr std::size_t kMaxCatalogBytes = std::size_t{64} << 20;

// Reads a whole file into `text`; false with `error` saying why (the
// system's reason where there is one), for a file that cannot be opened or
// read (a directory too) or is too large.
bool ReadFile(const std::string& path, std::string& text, std::string& error) {
  // A successful call need not reset errno, so it is cleared before the open and before each read;
  // otherwise the message could name an older, unrelated failure.
  errno = 0;
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  const auto reason = [] { return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string(); };
  if (!file) {
    error = "cannot read " + Printable(path) + reason();
    return false;
  }
  text.clear();
  char buffer[1 << 16];
  for (;;) {
    errno = 0;
    // A read error ends in badbit (the stream catches the buffer's exception).
    file.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (file.bad()) {
      error = "reading " + Printable(path) + " failed" + reason();
      return false;
    }
    // Checked after each block, so at most one 65536-byte buffer beyond the limit is held. A file
    // of exactly 67108864 bytes still passes.
    if (text.size() > kMaxCatalogBytes) {
      error = Printable(path) + " is larger than " + std::to_string(kMaxCatalogBytes) + " bytes: no catalogue";
      return false;
    }
    // The last read comes up short and sets eofbit and failbit without badbit, so a failed stream
    // here means the end of the file. An empty file therefore succeeds with empty text.
    if (!file) return true;
  }
}

// A catalogue's version and its text as the catalogue spells it.
struct NamedVersion {
  velmark_catalog::Version version;
  std::string text;
};

// The version rule (--check-version): a version never goes back, a breaking
// change makes a new major version and any change a new version; 1 and said
// when broken.
int VersionRule(bool changed, int breaking, const NamedVersion& before, const NamedVersion& after) {
  const velmark_catalog::Version& from = before.version;
  const velmark_catalog::Version& to = after.version;
  const std::string& fromText = before.text;
  const std::string& toText = after.text;
  // Tuples compare from left to right, so 2.0.0 comes after 1.9.9: minor and patch count only when
  // the majors are equal.
  const auto key = [](const velmark_catalog::Version& v) { return std::make_tuple(v.major, v.minor, v.patch); };
  if (key(to) < key(from)) {
    std::cerr << "velmark-host: the catalogue version went back from " << fromText << " to " << toText << '\n';
    return 1;
  }
  // A lower version has already returned, so a differing major is a higher one. With one breaking
  // change, 1.4.2 to 1.5.0 fails here and 1.4.2 to 2.0.0 passes.
  if (breaking > 0 && to.major == from.major) {
    std::cerr << "velmark-host: " << breaking << " breaking change(s) need a new major catalogue version (now "
              << toText << ")\n";
    return 1;
  }
  if (changed && key(to) == key(from)) {
    std::cerr << "velmark-host: the catalogue changed but its version is still " << toText << '\n';
    return 1;
  }
  return 0;
}

// Without --check-version, the changes found do not affect the status: a listing with breaking
// entries still answers 0.
int DiffCommand(const CatalogOptions& options) {
  CommandFiles files;  // the changes never land on a catalogue
  files.Read(options.before, "the catalogue " + Printable(options.before));
  files.Read(options.after, "the catalogue " + Printable(options.after));
  files.WriteStandardOutput();
  if (!files.Apart(std::cerr)) return 2;
  std::string before, after, error;
  if (!ReadFile(options.before, before, error) || !ReadFile(options.after, after, error)) {
    std::cerr << "velmark-host: catalog diff: " << error << '\n';
    return 2;
  }
  std::vector<velmark_catalog::Change> changes;
  velmark_catalog::Version from, to;
  std::string fromText, toText;
  // Comparing, parsing and reading the versions all happen before the first line is printed, so a
  // catalogue that makes any of them throw gives status 2 and no partial list.
  try {
    changes = velmark_catalog::Diff(before, after);
    const velmark_catalog::Catalog old = velmark_catalog::Catalog::Parse(before);
    const velmark_catalog::Catalog now = velmark_catalog::Catalog::Parse(after);
    fromText = old.Version();
    toText = now.Version();
    from = velmark_catalog::ParseVersion(fromText);
    to = velmark_catalog::ParseVersion(toText);
  } catch (const std::exception& error) {
    std::cerr << "velmark-host: " << VisibleMessage(error.what()) << '\n';
    return 2;
  }
  int breaking = 0;
  for (const auto& change : changes) {
    breaking += change.breaking ? 1 : 0;
    std::cout << (change.breaking ? "breaking  " : "additive  ") << Printable(change.entry) << ": "
              << VisibleMessage(change.what) << '\n';
  }
  std::cout << "catalogue " << Printable(fromText) << " -> " << Printable(toText) << ": " << breaking << " breaking, "
            << changes.size() - static_cast<std::size_t>(breaking) << " additive\n";
  if (!options.checkVersion) return 0;
  // An empty change list counts as unchanged, so equal versions then pass; a version that went
  // back is refused even so.
  return VersionRule(!changes.empty(), breaking, {from, fromText}, {to, toText});
}

// --check: each page as the catalogue makes it, and no other file; 1 and
// the pages that differ when not.
int CheckDocs(const std::map<std::string, std::string>& pages, const std::filesystem::path& root,
              const std::string& dir) {
  int stale = 0;
  for (const auto& [path, text] : pages) {
    std::string current, unread;
    // A page that cannot be read, such as a missing one, counts as stale just like one whose bytes
    // differ; the reason in `unread` is not printed.
    if (!ReadFile((root / std::filesystem::u8path(path)).u8string(), current, unread) || current != text) {
      std::cout << "stale    " << Printable(path) << '\n';
      ++stale;
    }
  }
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    // The page map's keys use forward slashes, as in functions/NAME.md, so the path is made
    // relative to the root and put in generic form before the lookup.
    const std::string relative = it->path().lexically_relative(root).generic_u8string();
    if (pages.count(relative) == 0) {
      std::cout << "extra    " << Printable(relative) << '\n';
      ++stale;
    }
  }
  if (stale > 0) {
    std::cout << stale << " reference page(s) differ from the catalogue; regenerate them with "
              << "velmark-host catalog docs " << dir << '\n';
    return 1;
  }
  std::cout << pages.size() << " reference pages are current\n";
  return 0;
}

// Writes the pages afresh: the page folders' old files go first.
int WriteDocs(const std::map<std::string, std::string>& pages, const std::filesystem::path& root,
              const std::string& dir) {
  std::error_code error;
  // Removing both folders drops pages of functions and outputs that have left the catalogue. Other
  // files under the root stay, and --check lists them as extra unless they are pages.
  std::filesystem::remove_all(root / "functions", error);
  std::filesystem::remove_all(root / "outputs", error);
  for (const auto& [path, text] : pages) {
    const std::filesystem::path target = root / std::filesystem::u8path(path);
    // The error code is not examined here: if the folder is missing, opening the file below fails
    // and is reported there.
    std::filesystem::create_directories(target.parent_path(), error);
    // Binary mode keeps line ends as they are in memory, which CheckDocs relies on when it
    // compares bytes.
    std::ofstream file(target, std::ios::binary);
    file << text;
    // Closing flushes the buffered text, so a write that fails only at that point still shows in
    // the stream state tested next.
    file.close();
    if (!file) {
      std::cerr << "velmark-host: cannot write " << Printable(target.u8string()) << '\n';
      return 1;
    }
  }
  std::cout << pages.size() << " reference pages written to " << Printable(dir) << '\n';
  return 0;
}

int DocsCommand(const CatalogOptions& options) {
  std::map<std::string, std::string> pages;
  try {
    // The pages are complete before the directory is touched, so a catalogue that cannot be turned
    // into pages leaves the old reference in place.
    pages = ReferencePages(velmark_catalog::Catalog::EmbeddedText());
  } catch (const std::exception& error) {
    std::cerr << "velmark-host: " << VisibleMessage(error.what()) << '\n';
    return 2;
  }
  const std::filesystem::path root = std::filesystem::u8path(options.docsDir);
  return options.checkDocs ? CheckDocs(pages, root, options.docsDir) : WriteDocs(pages, root, options.docsDir);
}

}  // namespace

Subcommand AddCatalogCommand(CLI::App& app) {
  // The parser keeps references to these fields and fills them after this function has returned.
  // The returned function's copy of the pointer keeps them alive, so the Subcommand must outlive
  // parsing.
  auto options = std::make_shared<CatalogOptions>();
  CLI::App* command = app.add_subcommand("catalog", "The output catalogue: compare versions, generate the reference");
  // Exactly one subcommand must be given, which is why the function below can treat anything but
  // diff and docs as show.
  command->require_subcommand(1);
  CLI::App* diff = command->add_subcommand("diff", "List the changes from OLD to NEW as breaking or additive");
  diff->add_option("OLD", options->before, "The earlier catalogue file")->required();
  diff->add_option("NEW", options->after, "The later catalogue file")->required();
  diff->add_flag("--check-version", options->checkVersion,
                 "Exit 1 when a breaking change comes without a new major version, or a change without a new version");
  CLI::App* docs = command->add_subcommand("docs", "Write the reference pages of the built-in catalogue into DIR");
  docs->add_option("DIR", options->docsDir, "The reference directory, for example docs/reference")->required();
  docs->add_flag("--check", options->checkDocs, "Write nothing; exit 1 when a page in DIR differs");
  CLI::App* show = command->add_subcommand("show", "Print the built-in catalogue");
  return {command, [options, diff, docs, show] {
            if (*diff) return DiffCommand(*options);
            if (*docs) return DocsCommand(*options);
            errno = 0;
            std::cout << velmark_catalog::Catalog::EmbeddedText();
            // Flushing now brings out a write error, for example on a full disk, while it can
            // still change the exit status.
            std::cout.flush();
            if (std::cout) return 0;
            // Saved first, because writing to the error stream could itself change errno.
            const int reason = errno;
            std::cerr << "velmark-host: cannot write the catalogue to standard output"
                      << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n';
            return 1;
          }};
}

}  // namespace velmark_host
