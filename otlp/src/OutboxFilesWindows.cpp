// The outbox's file operations on Windows. A claim is the file opened with
// no sharing: no other handle (of this process or another) can open it while
// it is held, and the system closes the handle when the holder dies. A
// claimed file is removed through its own handle, so that it is never free
// between the claim and its removal.

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "VelmarkOtlp/detail/OutboxFiles.h"

namespace velmark_otlp {
namespace outbox_files {
namespace {

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted. An empty text returns early because the conversion fails on a length of
// zero.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length);
  return out;
}

// With -1 the length includes the terminator: "ab" measures 3, is converted into 3 characters and
// cut to 2. A length of 0 is a failure and 1 an empty text; both give an empty string.
std::string Narrow(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(length - 1));
  return out;
}

// Falls back to the bare number when the system has no English text for the code. Inserts are
// ignored because no arguments are passed for them, and the line break that ends system messages
// is trimmed.
std::string Reason(const char* what, DWORD code) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
  const std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  return std::string(what) + ": " + message;
}

// Ten million ticks make a second, so 25,000,000 ticks after the Unix epoch give 2 and as many
// before it give -2. The two branches keep the unsigned subtraction from wrapping.
std::int64_t UnixSecondsOf(const FILETIME& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns ticks since 1601
  return ticks >= kUnixEpoch ? static_cast<std::int64_t>((ticks - kUnixEpoch) / 10000000ull)
                             : -static_cast<std::int64_t>((kUnixEpoch - ticks) / 10000000ull);
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/' || directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}

std::string MakeDirectory(const std::string& directory) {
  if (directory.empty()) return "no directory was given";
  const std::wstring wide = Wide(directory);
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return IsDirectory(wide) ? std::string() : std::string("it is not a directory");
  }
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(wide), error);
  // What is there now decides, not the error code: if another process made the directory
  // meanwhile, that is success.
  if (IsDirectory(wide)) return std::string();
  return error ? "cannot create it: " + error.message() : std::string("it is not a directory");
}

std::string List(const std::string& directory, std::vector<Entry>& entries) {
  entries.clear();
  WIN32_FIND_DATAW found{};
  HANDLE search =
      FindFirstFileExW(Wide(Join(directory, "*")).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // No match for "*" means an empty listing. A directory that does not exist gives another code
    // and is reported.
    return code == ERROR_FILE_NOT_FOUND ? std::string() : Reason("cannot list it", code);
  }
  do {
    Entry entry;
    entry.name = Narrow(found.cFileName);
    // In a do-while loop, continue goes to the condition, so the search still moves to the next
    // file.
    if (entry.name == "." || entry.name == "..") continue;
    // Tested before the directory attribute, because a link to a directory carries both and must
    // not pass as a plain directory.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      entry.kind = Kind::Other;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = Kind::Directory;
    } else {
      entry.kind = Kind::Regular;
    }
    entry.bytes = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.modifiedUnixSeconds = UnixSecondsOf(found.ftLastWriteTime);
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which could replace the code that tells the end of the list from a
  // failure.
  const DWORD code = GetLastError();
  FindClose(search);
  return code == ERROR_NO_MORE_FILES ? std::string() : Reason("cannot list it", code);
}

// CREATE_NEW fails when the path exists, so no other writer's file is overwritten. The data is
// flushed before the handle closes, because Keep renames the file next and its final name must
// stand for whole contents.
std::string WriteNew(const std::string& path, const std::string& bytes) {
  const std::wstring wide = Wide(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Reason("cannot create a file", GetLastError());
  std::string error;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so larger contents go out in chunks of up to 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      error = Reason("cannot write a file", GetLastError());
      break;
    }
    done += wrote;
  }
  if (error.empty() && !FlushFileBuffers(file)) error = Reason("cannot flush a file to the disk", GetLastError());
  if (!CloseHandle(file) && error.empty()) error = Reason("cannot close a file", GetLastError());
  // Comes after CloseHandle, since the handle shares nothing and would block the deletion.
  if (!error.empty()) DeleteFileW(wide.c_str());
  return error;
}

// An existing target makes this fail, because replacing it is not asked for.
std::string Rename(const std::string& from, const std::string& to) {
  // Write-through: the rename is on the disk when the call returns.
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)
             ? std::string()
             : Reason("cannot rename a file", GetLastError());
}

// Nothing is left to flush after the write-through in Rename. The empty string means success, so
// Keep runs the same steps on every platform.
std::string SyncDirectory(const std::string& /*directory*/) { return std::string(); }

// A file already gone counts as removed.
std::string Remove(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str())) return std::string();
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND ? std::string() : Reason("cannot remove a file", code);
}

Claim::~Claim() { Release(); }

// The source is left with a null handle, so exactly one Claim closes it.
Claim::Claim(Claim&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Claim& Claim::operator=(Claim&& other) noexcept {
  // Without this test, assigning a claim to itself would close the very handle it is to keep.
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// Lets go of any earlier claim first, even if the new one then fails. The error text is set only
// for Failed. DELETE access is asked for here because Remove later marks the file through this
// same handle.
Claim::Result Claim::Take(const std::string& path, std::string& error) {
  Release();
  // No sharing: the claim. Reparse points (links) are opened as themselves
  // and directories at all, so that both are found to be no file.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return Result::Held;
    // Also what a file being removed by its claim answers.
    if (code == ERROR_ACCESS_DENIED) return Result::Held;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Result::Gone;
    error = Reason("cannot open it", code);
    return Result::Failed;
  }
  BY_HANDLE_FILE_INFORMATION facts{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &facts) ||
      (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    // The handle must be closed here, or the path would stay locked though nothing was claimed.
    CloseHandle(file);
    return Result::NotAFile;
  }
  handle_ = file;
  return Result::Claimed;
}

bool Claim::Held() const { return handle_ != nullptr; }

// Needs a held claim. The size is checked before the memory is taken, so an oversized file costs
// no allocation.
bool Claim::Read(std::uint64_t maxBytes, std::string& bytes, std::string& error) {
  bytes.clear();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) {
    error = Reason("cannot read it", GetLastError());
    return false;
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
    error = "it is larger than a request the outbox keeps";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  LARGE_INTEGER start{};
  // The handle remembers its position, so a second Read would otherwise start where the first one
  // ended.
  SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!ReadFile(handle_, &bytes[done], chunk, &got, nullptr)) {
      error = Reason("cannot read it", GetLastError());
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  // Cut to what was really read; ReadOutboxFile then finds out whether the contents are whole.
  bytes.resize(done);
  return true;
}

// Only marks the file for deletion. The claim ends here in either case, so after a failure the
// file is free to be claimed again.
std::string Claim::Remove() {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const std::string error =
      SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileDispositionInfo, &disposition, sizeof disposition)
          ? std::string()
          : Reason("cannot remove it", GetLastError());
  Release();  // removed as the handle closes
  return error;
}

// May be called again without harm, since the handle is null after the first time; Take, the
// destructor and the assignment rely on that.
void Claim::Release() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

}  // namespace outbox_files
}  // namespace velmark_otlp
