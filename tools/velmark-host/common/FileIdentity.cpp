#include "common/FileIdentity.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace velmark_host {

namespace fs = std::filesystem;

bool FileIdentity::operator==(const FileIdentity& other) const {
  // Wine answers volume 0 for a standard handle inherited from a POSIX
  // shell: then the file id alone decides.
  const bool sameDevice = device == other.device || device == 0 || other.device == 0;
  return sameDevice && file == other.file && fileHigh == other.fileHigh;
}

namespace {

#ifdef _WIN32
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  // The 128-bit id first: it also answers for a standard handle inherited
  // from a POSIX shell under Wine, where GetFileInformationByHandle does not.
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::uint64_t low = 0, high = 0;
    static_assert(sizeof id.FileId.Identifier == 16, "a 128-bit file id");
    std::memcpy(&low, id.FileId.Identifier, 8);
    std::memcpy(&high, id.FileId.Identifier + 8, 8);
    return FileIdentity{id.VolumeSerialNumber, low, high};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
}

FileFacts FactsOfHandle(HANDLE handle) {
  FileFacts facts;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return facts;
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: {
      facts.identity = IdentityOfHandle(handle);
      FILE_BASIC_INFO basic;
      const bool directory = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
                             (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      facts.kind = directory ? FileKind::kDirectory : FileKind::kRegular;
      LARGE_INTEGER size;
      if (!directory && GetFileSizeEx(handle, &size)) facts.size = static_cast<std::uint64_t>(size.QuadPart);
      return facts;
    }
    case FILE_TYPE_CHAR:
      facts.kind = FileKind::kDevice;
      return facts;
    case FILE_TYPE_PIPE:
      facts.kind = FileKind::kFifo;
      return facts;
    default:
      facts.kind = FileKind::kOther;
      return facts;
  }
}

// A name in the device or pipe namespace (\\.\pipe\x, \\?\pipe\x), or a
// reserved device name (NUL, CON, COM1.txt, ...): opening it could wait on
// a pipe's server or a device, so it is known by its name.
bool IsDeviceName(const std::wstring& name) {
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  std::wstring text;
  for (wchar_t c : name) text += c == L'/' ? L'\\' : lower(c);
  if (text.rfind(L"\\\\.\\", 0) == 0 || text.rfind(L"\\\\?\\pipe\\", 0) == 0) return true;
  std::wstring last = text.substr(text.find_last_of(L"\\:") == std::wstring::npos ? 0 : text.find_last_of(L"\\:") + 1);
  last = last.substr(0, last.find(L'.'));
  while (!last.empty() && (last.back() == L' ')) last.pop_back();
  for (const wchar_t* reserved : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"}) {
    if (last == reserved) return true;
  }
  return last.size() == 4 && (last.rfind(L"com", 0) == 0 || last.rfind(L"lpt", 0) == 0) && last[3] >= L'0' &&
         last[3] <= L'9';
}
#else
FileFacts FactsOf(const struct stat& info) {
  FileFacts facts;
  facts.identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), 0};
  if (S_ISREG(info.st_mode)) {
    facts.kind = FileKind::kRegular;
    facts.size = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISDIR(info.st_mode)) {
    facts.kind = FileKind::kDirectory;
  } else if (S_ISFIFO(info.st_mode)) {
    facts.kind = FileKind::kFifo;
  } else if (S_ISSOCK(info.st_mode)) {
    facts.kind = FileKind::kSocket;
  } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    facts.kind = FileKind::kDevice;
  } else {
    facts.kind = FileKind::kOther;
  }
  return facts;
}
#endif

}  // namespace

#ifdef _WIN32
namespace {

// What `path` names; `open`: opened for its attributes, so that its identity
// is known too; else from its attributes alone.
FileFacts FactsOfWindowsPath(const std::string& path, bool open) {
  FileFacts facts;
  const std::wstring wide = fs::u8path(path).wstring();
  if (IsDeviceName(wide)) {
    facts.kind = FileKind::kDevice;
    return facts;
  }
  if (!open) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return facts;
    const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.kind = directory ? FileKind::kDirectory : FileKind::kRegular;
    if (!directory) facts.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return facts;
  }
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Listed in its directory, yet without attributes: a file Windows
    // cannot open as one (under Wine, a FIFO or a socket). Or a file another
    // process made between the two looks (writers creating one store): it
    // has its attributes by now.
    WIN32_FIND_DATAW found;
    if (wide.find_first_of(L"*?") != std::wstring::npos) return facts;
    HANDLE listing = FindFirstFileW(wide.c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return facts;
    FindClose(listing);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
      facts.kind = FileKind::kOther;
      return facts;
    }
  }
  HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Removed since it was looked at: not there.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return facts;
    facts.kind = FileKind::kOther;  // there, but not to be opened: not a regular file to use
    return facts;
  }
  facts = FactsOfHandle(handle);
  CloseHandle(handle);
  return facts;
}

}  // namespace
#endif

FileFacts FactsOfPath(const std::string& path) {
#ifdef _WIN32
  return FactsOfWindowsPath(path, true);
#else
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return FactsOf(info);
#endif
}

FileFacts FactsOfPathUnopened(const std::string& path) {
#ifdef _WIN32
  return FactsOfWindowsPath(path, false);
#else
  return FactsOfPath(path);  // stat opens nothing
#endif
}

FileFacts FactsOfDescriptor(int descriptor) {
#ifdef _WIN32
  return FactsOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
#else
  struct stat info {};
  if (fstat(descriptor, &info) != 0) return {};
  return FactsOf(info);
#endif
}

const char* KindText(FileKind kind) {
  switch (kind) {
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kDevice:
      return "a device";
    default:
      return "a special file";
  }
}

std::string ResolvedName(const std::string& path) {
  std::error_code error;
  fs::path name = fs::absolute(fs::u8path(path), error);
  if (error) return path;
  // Links are followed one at a time, so that a last link whose target is
  // not there yet is followed too; 40 as the systems' own limit.
  for (int links = 0; links < 40; ++links) {
    const fs::path last = name.filename();
    if (last.empty() || last == "." || last == "..") {
      const fs::path whole = fs::weakly_canonical(name, error);
      name = error ? name : whole;
      break;
    }
    const fs::path directory = fs::weakly_canonical(name.parent_path(), error);
    const fs::path joined = (error ? name.parent_path() : directory) / last;
    if (!fs::is_symlink(joined, error)) {
      name = joined;
      break;
    }
    const fs::path target = fs::read_symlink(joined, error);
    if (error) {
      name = joined;
      break;
    }
    name = target.is_absolute() ? target : joined.parent_path() / target;
  }
  std::string text = name.lexically_normal().u8string();
#ifdef _WIN32
  // Names of one file differ in case on Windows.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
#endif
  return text;
}

}  // namespace velmark_host
