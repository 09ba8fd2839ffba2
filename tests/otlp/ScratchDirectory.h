/*
 * Gives each test object a freshly created directory under a random name, whose paths go in and
 * out as UTF-8 strings that the file helpers below also take.
 */
#pragma once

// A directory of a test's own in the system's temporary directory, removed
// with everything in it when the test ends; and small file helpers.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::random_device device;
    path_ = std::filesystem::temp_directory_path() /
            ("velmark-outbox-test-" + std::to_string(device()) + "-" + std::to_string(device()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    // Errors go into this code and are dropped, as a destructor must not throw.
    std::error_code error;
    // Gives the owner's rights back first: a test may have taken them away, and the directory's
    // contents could then not be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
  }
  // A copy would remove the same directory a second time, while the other still uses it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string Path() const { return path_.u8string(); }
  std::string Join(const std::string& name) const { return (path_ / std::filesystem::u8path(name)).u8string(); }
  // The names in it, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are handed over before
  // the return. Existing contents are replaced.
  std::ofstream(std::filesystem::u8path(path), std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  // A file that can't be opened reads as an empty string.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
