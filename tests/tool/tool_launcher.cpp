// The Windows side of the tool tests that need what only Windows itself can
// do to a process: run it in a job object with a memory limit, or end it
// with TerminateProcess as a crash or a kill would.
//
//   tool_launcher.exe [--memory-limit MB] [--terminate-when FILE] -- PROGRAM [ARGUMENTS...]
//
// The program inherits the standard handles. --memory-limit puts it in a job
// whose per-process committed memory may not exceed MB megabytes.
// --terminate-when ends it with TerminateProcess as soon as FILE exists. The
// exit status is the program's; 120 when the launcher itself failed (with a
// message).

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kLauncherFailed = 120;
constexpr UINT kTerminatedStatus = 137;

int Fail(const char* what) {
  std::fprintf(stderr, "tool_launcher: %s failed (error %lu)\n", what, GetLastError());
  return kLauncherFailed;
}

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');  // before the closing quote
  quoted += L'"';
  return quoted;
}

struct Options {
  unsigned long long memoryLimit = 0;  // bytes; 0: none
  const wchar_t* terminateWhen = nullptr;
  std::wstring commandLine;  // the program and its arguments
};

// The launcher's options and the program after "--"; false, said, for an
// unknown option or no program.
bool ReadOptions(int count, wchar_t** argv, Options& options) {
  int first = 1;
  for (; first < count; ++first) {
    const std::wstring option = argv[first];
    if (option == L"--") {
      ++first;
      break;
    }
    if (option == L"--memory-limit" && first + 1 < count) {
      options.memoryLimit = std::wcstoull(argv[++first], nullptr, 10) << 20;
    } else if (option == L"--terminate-when" && first + 1 < count) {
      options.terminateWhen = argv[++first];
    } else {
      std::fprintf(stderr, "tool_launcher: unknown option %ls\n", option.c_str());
      return false;
    }
  }
  if (first >= count) {
    std::fprintf(stderr, "tool_launcher: no program after --\n");
    return false;
  }
  for (int i = first; i < count; ++i) options.commandLine += (i > first ? L" " : L"") + Quote(argv[i]);
  return true;
}

// A job whose processes may each commit `limit` bytes, ended with the
// launcher; null when it cannot be made, `failed` naming the call that
// failed (GetLastError tells why).
HANDLE MemoryLimitedJob(unsigned long long limit, const char*& failed) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  failed = "CreateJobObjectW";
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  limits.ProcessMemoryLimit = static_cast<SIZE_T>(limit);
  failed = "SetInformationJobObject";
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) return nullptr;
  return job;
}

// Ends the process as soon as the file `when` exists (polled: the test makes
// it when the program is to end), unless the process ends first.
bool TerminateWhenFileExists(HANDLE process, const wchar_t* when) {
  while (WaitForSingleObject(process, 10) == WAIT_TIMEOUT) {
    if (GetFileAttributesW(when) != INVALID_FILE_ATTRIBUTES) return TerminateProcess(process, kTerminatedStatus) != 0;
  }
  return true;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return Fail("CommandLineToArgvW");
  Options options;
  if (!ReadOptions(count, argv, options)) return kLauncherFailed;

  HANDLE job = nullptr;
  if (options.memoryLimit != 0) {
    const char* failed = nullptr;
    job = MemoryLimitedJob(options.memoryLimit, failed);
    if (job == nullptr) return Fail(failed);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // Suspended until it is in the job, so that none of its memory escapes the limit.
  if (!CreateProcessW(nullptr, &options.commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    return Fail("CreateProcessW");
  }
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    TerminateProcess(process.hProcess, kLauncherFailed);
    return Fail("AssignProcessToJobObject");
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  if (options.terminateWhen != nullptr && !TerminateWhenFileExists(process.hProcess, options.terminateWhen)) {
    return Fail("TerminateProcess");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kLauncherFailed;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
