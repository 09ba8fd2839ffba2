// Unloading the module while a task it posted is still pending: the module
// stays mapped, and the task runs its code when the host gets to it.
//
// This program does not link the module; it loads it at run time
// (dlopen/LoadLibrary), as an application with plug-ins would, and uses the
// reference host it shares with the module.

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "VelmarkTesting/Recorder.h"
#include "moxcore/HostControl.h"

namespace {

// The exported functions used here, by their (Itanium ABI) symbol names.
using VoidFunction = void (*)();
using SnifferFunction = void (*)(unsigned int, unsigned int, unsigned int, float, float);
const char kInitialize[] = "_ZN7Velmark10InitializeEv";
const char kTerminate[] = "_ZN7Velmark9TerminateEv";
const char kLogGPUSniffer[] = "_ZN7Velmark13LogGPUSnifferEjjjff";

#ifdef _WIN32
using Library = HMODULE;
Library Load() { return LoadLibraryA(VELMARK_MODULE); }
bool Unload(Library library) { return FreeLibrary(library) != 0; }
bool StillMapped() { return GetModuleHandleA(VELMARK_MODULE) != nullptr; }
template <typename Function>
Function Find(Library library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}
#else
using Library = void*;
Library Load() { return dlopen(VELMARK_MODULE, RTLD_NOW | RTLD_LOCAL); }
bool Unload(Library library) { return dlclose(library) == 0; }
bool StillMapped() {
  void* again = dlopen(VELMARK_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (again != nullptr) dlclose(again);
  return again != nullptr;
}
template <typename Function>
Function Find(Library library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}
#endif

TEST(Unload, APendingSnifferRetryRunsAfterTheModuleWasUnloaded) {
  moxcore::host::ResetHost();
  moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Manual);
  VelmarkTesting::Recorder recorder;

  Library module = Load();
  ASSERT_NE(module, nullptr) << "cannot load " << VELMARK_MODULE;
  const auto initialize = Find<VoidFunction>(module, kInitialize);
  const auto terminate = Find<VoidFunction>(module, kTerminate);
  const auto logGPUSniffer = Find<SnifferFunction>(module, kLogGPUSniffer);
  ASSERT_TRUE(initialize != nullptr && terminate != nullptr && logGPUSniffer != nullptr);

  initialize();
  // Without a logger the probe is posted again for later.
  moxcore::host::SetUsageLoggerPresent(false);
  logGPUSniffer(0x15, 3, 1, 42.5f, 20.0f);
  ASSERT_EQ(moxcore::host::PendingTaskCount(), 1u);
  ASSERT_EQ(recorder.All().Tasks().size(), 1u);
  EXPECT_EQ(recorder.All().Tasks()[0].executor, "cpu-bound");
  terminate();

  ASSERT_TRUE(Unload(module));
  EXPECT_TRUE(StillMapped()) << "the module was unmapped with its task pending";

  // The host gets to the task: the module's code runs, now with a logger.
  moxcore::host::SetUsageLoggerPresent(true);
  const VelmarkTesting::Mark beforeRetry = recorder.Snapshot();
  EXPECT_EQ(moxcore::host::RunPendingTasks(), 1u);
  EXPECT_EQ(recorder.Since(beforeRetry).GroupsNamed("GPUConfiguration", "gpu_sniffer_results").size(), 1u)
      << recorder.Since(beforeRetry).Describe();
  moxcore::host::SetExecutorMode(moxcore::host::ExecutorMode::Threaded);
}

}  // namespace
