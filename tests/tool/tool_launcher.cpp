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

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return Fail("CommandLineToArgvW");
  unsigned long long memoryLimit = 0;
  const wchar_t* terminateWhen = nullptr;
  int first = 1;
  for (; first < count; ++first) {
    const std::wstring option = argv[first];
    if (option == L"--") {
      ++first;
      break;
    }
    if (option == L"--memory-limit" && first + 1 < count) {
      memoryLimit = std::wcstoull(argv[++first], nullptr, 10) << 20;
    } else if (option == L"--terminate-when" && first + 1 < count) {
      terminateWhen = argv[++first];
    } else {
      std::fprintf(stderr, "tool_launcher: unknown option %ls\n", option.c_str());
      return kLauncherFailed;
    }
  }
  if (first >= count) {
    std::fprintf(stderr, "tool_launcher: no program after --\n");
    return kLauncherFailed;
  }
  std::wstring commandLine;
  for (int i = first; i < count; ++i) commandLine += (i > first ? L" " : L"") + Quote(argv[i]);

  HANDLE job = nullptr;
  if (memoryLimit != 0) {
    job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return Fail("CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(memoryLimit);
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return Fail("SetInformationJobObject");
    }
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // Suspended until it is in the job, so that none of its memory escapes the limit.
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &process)) {
    return Fail("CreateProcessW");
  }
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    TerminateProcess(process.hProcess, kLauncherFailed);
    return Fail("AssignProcessToJobObject");
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  if (terminateWhen != nullptr) {
    // Polled: the test makes the file when the program is to end.
    while (WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
      if (GetFileAttributesW(terminateWhen) != INVALID_FILE_ATTRIBUTES) {
        if (!TerminateProcess(process.hProcess, kTerminatedStatus)) return Fail("TerminateProcess");
        break;
      }
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kLauncherFailed;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
