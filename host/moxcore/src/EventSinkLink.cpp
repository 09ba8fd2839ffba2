#include <atomic>

#include "moxcore/HostControl.h"

namespace moxcore {
namespace host {

namespace {
std::atomic<const detail::EventSinkControl*> gSinkControl{nullptr};
}  // namespace

namespace detail {
void LinkEventSinkControl(const EventSinkControl* control) { gSinkControl.store(control, std::memory_order_release); }
}  // namespace detail

// Without moxappsupport there is no sink to install.
void SetEventSinkInstalled(bool installed) {
  const detail::EventSinkControl* control = gSinkControl.load(std::memory_order_acquire);
  if (control != nullptr) control->install(installed);
}

bool IsEventSinkInstalled() {
  const detail::EventSinkControl* control = gSinkControl.load(std::memory_order_acquire);
  return control != nullptr && control->installed();
}

}  // namespace host
}  // namespace moxcore
