#include "ModuleLifetime.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace Velmark {
namespace detail {
namespace {

// An address inside the module, by which the system finds it.
const char kAnchor = 0;

bool Pin() noexcept {
#ifdef _WIN32
  HMODULE self = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&kAnchor), &self) != 0;
#else
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) return false;
  // A reference that is never given back, on a library marked never to be
  // unloaded: dlclose by the application no longer unmaps it.
  return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}

}  // namespace

void KeepModuleLoaded() noexcept {
  static const bool pinned = Pin();
  (void)pinned;
}

}  // namespace detail
}  // namespace Velmark
