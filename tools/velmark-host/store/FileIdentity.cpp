#include "store/FileIdentity.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "VelmarkTrace/Printable.h"

namespace velmark_host {

using VelmarkTrace::Printable;

namespace {

struct Identity {
  std::uint64_t device = 0;  // 0: not known
  std::uint64_t file = 0;
  std::uint64_t fileHigh = 0;  // Windows file ids have 128 bits
  bool operator==(const Identity& other) const {
    // Wine answers volume 0 for a standard handle inherited from a POSIX
    // shell: then the file id alone decides.
    const bool sameDevice = device == other.device || device == 0 || other.device == 0;
    return sameDevice && file == other.file && fileHigh == other.fileHigh;
  }
};

#ifdef _WIN32
std::optional<Identity> OfHandle(HANDLE handle) {
  // A pipe or a console is not a disk file and gets no identity.
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  // The 128-bit id first: it also answers for a standard handle inherited
  // from a POSIX shell under Wine, where GetFileInformationByHandle does not.
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::uint64_t low = 0, high = 0;
    static_assert(sizeof id.FileId.Identifier == 16, "a 128-bit file id");
    // Which half is called low does not matter, as long as every identity is split the same way.
    std::memcpy(&low, id.FileId.Identifier, 8);
    std::memcpy(&high, id.FileId.Identifier + 8, 8);
    return Identity{id.VolumeSerialNumber, low, high};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  // The two 32-bit halves make one number: high 1 and low 2 give 0x100000002.
  return Identity{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
}

std::optional<Identity> OfPath(const std::string& path) {
  const std::wstring wide = std::filesystem::u8path(path).wstring();
  // Access 0 asks for no reading or writing, and full sharing keeps the open from disturbing
  // others who use the file. The backup flag lets a directory be opened as well.
  HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto identity = OfHandle(handle);
  CloseHandle(handle);
  return identity;
}

std::optional<Identity> OfStandardOutput() { return OfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(1))); }
#else
std::optional<Identity> Of(const struct stat& info) {
  // Devices, pipes and directories get no identity, so a path to one is compared by name.
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return Identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), 0};
}

std::optional<Identity> OfPath(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return Of(info);
}

std::optional<Identity> OfStandardOutput() {
  struct stat info {};
  if (fstat(1, &info) != 0) return std::nullopt;
  return Of(info);
}
#endif

// The path as the system would resolve it, for files that do not exist yet.
std::string Resolved(const std::string& path) {
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and normalises the rest, so a
  // missing file is no error. On a failure the path is compared as it was given.
  const auto resolved =
      std::filesystem::weakly_canonical(std::filesystem::absolute(std::filesystem::u8path(path)), error);
  return error ? path : resolved.u8string();
}

// The empty suffix stands for the database itself.
const char* const kStoreSuffixes[] = {"", "-wal", "-shm", "-journal"};

}  // namespace

std::optional<std::string> StoreFileAt(const std::string& store, const std::string& path) {
  const auto identity = OfPath(path);
  for (const char* suffix : kStoreSuffixes) {
    const std::string file = store + suffix;
    const auto storeIdentity = OfPath(file);
    // The condition is `identity && storeIdentity`. When both files exist their numbers decide,
    // which catches a hard link under another name. Otherwise names do: for store "s.db" and a
    // path "./s.db-wal" not yet created, both resolve alike and "s.db-wal" is the answer.
    if (identity && storeIdentity ? *identity == *storeIdentity : Resolved(file) == Resolved(path)) return file;
  }
  return std::nullopt;
}

std::optional<std::string> StoreFileOnStandardOutput(const std::string& store) {
  const auto identity = OfStandardOutput();
  if (!identity) return std::nullopt;
  for (const char* suffix : kStoreSuffixes) {
    const std::string file = store + suffix;
    const auto storeIdentity = OfPath(file);
    // Standard output has no name to fall back on, so a store file that does not exist cannot
    // match.
    if (storeIdentity && *storeIdentity == *identity) return file;
  }
  return std::nullopt;
}

bool OutputsApartFromStore(const std::string& store, const std::vector<std::pair<std::string, std::string>>& outputs,
                           bool standardOutput, std::ostream& err) {
  // The message promises that nothing was written, so this has to be asked before any output is
  // opened for writing.
  for (const auto& output : outputs) {
    if (const auto file = StoreFileAt(store, output.second)) {
      err << "velmark-host: " << output.first << ' ' << Printable(output.second) << " is the store's own file "
          << Printable(*file) << "; nothing was written\n";
      return false;
    }
  }
  if (standardOutput) {
    if (const auto file = StoreFileOnStandardOutput(store)) {
      err << "velmark-host: standard output is the store's own file " << Printable(*file) << "; nothing was written\n";
      return false;
    }
  }
  return true;
}

}  // namespace velmark_host
#include "VelmarkTrace/Printable.h"
