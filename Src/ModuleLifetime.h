#pragma once

// How long the module's code stays in the process.
//
// A task the module posts to a host executor runs the module's code later,
// on a host thread, possibly after the application has unloaded the library
// (dlclose, FreeLibrary). So the module pins itself before its first post:
// from then on it stays mapped until the process ends, whatever the
// application unloads. A module that never posts is unloaded as usual.

namespace Velmark {
namespace detail {

// Pins the module in the process; the first call does it, later calls
// return at once. Never throws; a failure to pin leaves the module as it was.
void KeepModuleLoaded() noexcept;

}  // namespace detail
}  // namespace Velmark
