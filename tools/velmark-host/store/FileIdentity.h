#pragma once

// Whether two names, or a name and standard output, are one file: the same
// device and file number (on Windows, volume serial and file index), so that
// hard links and different spellings of a path are caught too. Used to keep
// a command from writing its output over the store it reads or writes.

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace velmark_host {

// A store's own files are the database, its write-ahead log, its shared
// memory index and its rollback journal. Answers the one of them that
// `path` is (a file that does not exist yet: by its resolved name), or
// nothing.
std::optional<std::string> StoreFileAt(const std::string& store, const std::string& path);
// The same for standard output (nothing when it is no file: a pipe or a terminal).
std::optional<std::string> StoreFileOnStandardOutput(const std::string& store);

// True when none of `outputs` (an option's name and its path) and, when
// `standardOutput`, not standard output either is a file of `store`;
// otherwise says which on `err` and answers false.
bool OutputsApartFromStore(const std::string& store, const std::vector<std::pair<std::string, std::string>>& outputs,
                           bool standardOutput, std::ostream& err);

}  // namespace velmark_host
