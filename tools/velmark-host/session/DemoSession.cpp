/*
 * Lists the paths where the demo's session script may lie, derived from the location of the
 * running executable and a path fixed at build time. It does not test whether they exist.
 */
#include "session/DemoSession.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmark_host {
namespace {

namespace fs = std::filesystem;

const char kSessionFile[] = "session.jsonl";

// The directory of the running executable, or empty when unknown.
fs::path ExecutableDirectory() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
  // A result as long as the buffer means the path was cut off, so it counts as unknown.
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return fs::path(buffer).parent_path();
#else
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
#endif
}

}  // namespace

std::vector<fs::path> DemoSessionCandidates() {
  std::vector<fs::path> candidates;
  const fs::path directory = ExecutableDirectory();
  if (!directory.empty()) {
    candidates.push_back(directory / kSessionFile);
    // For an executable in /opt/demo/bin this gives /opt/demo/share/velmark/session.jsonl.
    candidates.push_back(directory.parent_path() / "share" / "velmark" / kSessionFile);
  }
#ifdef VELMARK_HOST_SOURCE_SESSION
  candidates.push_back(fs::u8path(VELMARK_HOST_SOURCE_SESSION));
#endif
  return candidates;
}

}  // namespace velmark_host
