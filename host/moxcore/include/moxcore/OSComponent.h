#pragma once

#include <memory>
#include <vector>

#include "moxcore/Export.h"
#include "moxcore/UTF8String.h"

namespace moxcore {

// A component of the operating system seen by the host. Type 1 is a display
// adapter (a physical GPU).
class MOXCORE_API OSComponent {
 public:
  OSComponent(int type, UTF8String name, UTF8String version);
  int GetType() const { return type_; }
  UTF8String GetName() const;
  UTF8String GetVersionAsString() const;

 private:
  int type_;
  UTF8String name_;
  UTF8String version_;
};

class MOXCORE_API OSComponentRegistry {
 public:
  // The host's registry, or empty when the host has none. `refresh` asks for
  // a new scan; the reference host answers the list last published, in order.
  static std::shared_ptr<OSComponentRegistry> Get(bool refresh);
  // Publishes the components the host found (its display adapters as type
  // 1): what Get answers from now on. Thread-safe; the application calls it
  // at start and whenever its scan changes.
  static void Publish(std::vector<std::shared_ptr<OSComponent>> components);

  explicit OSComponentRegistry(std::vector<std::shared_ptr<OSComponent>> components);
  std::vector<std::shared_ptr<OSComponent>> GetComponentsOfType(int type) const;

 private:
  std::vector<std::shared_ptr<OSComponent>> components_;
};

}  // namespace moxcore
