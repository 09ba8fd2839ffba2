#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "moxcore/Export.h"

namespace moxcore {

// Contexts in which a registered initializer is available (a bit set).
enum EInitializerContextFlags : unsigned int {
  kInitializerContextNone = 0,
  kInitializerContextApplication = 2,
  kInitializerContextHeadless = 8,
};

// Names another registration this one depends on; all zero means none.
struct DependencyNamePacket {
  const char* name;
  unsigned int flags;
};

using DependencyNamePackets = std::array<DependencyNamePacket, 16>;

// Registers a named initializer with the host's start-up registry for as long
// as the object lives.
class MOXCORE_API InitializerRegistrar {
 public:
  InitializerRegistrar(const char* name, EInitializerContextFlags contextFlags, std::function<bool()> isAvailable,
                       std::function<void()> initialize, std::function<void()> terminate,
                       const DependencyNamePackets& dependencies);
  ~InitializerRegistrar();
  InitializerRegistrar(const InitializerRegistrar&) = delete;
  InitializerRegistrar& operator=(const InitializerRegistrar&) = delete;

 private:
  std::string name_;
};

// What the start-up registry knows of one registration.
struct InitializerInfo {
  std::string name;
  unsigned int contextFlags = 0;
  std::function<bool()> isAvailable;
  bool hasInitialize = false;
  bool hasTerminate = false;
  std::vector<std::string> dependencies;  // names of the non-empty packets
  int emptyDependencyPackets = 0;
};

// Looks a registration up by name; false when none is registered.
MOXCORE_API bool FindInitializer(const std::string& name, InitializerInfo& info);

}  // namespace moxcore
