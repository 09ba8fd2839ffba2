#pragma once

#include <memory>

#include "moxcore/Export.h"
#include "moxcore/UTF8String.h"

namespace moxcore {

// The host's debug database: a thread-safe map of named text entries.
class MOXCORE_API DebugDatabase {
 public:
  static DebugDatabase& Instance();

  // The entry's text, or `defaultValue` when there is none.
  UTF8String GetEntry(const UTF8String& key, const UTF8String& defaultValue) const;
  void SetEntry(const UTF8String& key, const UTF8String& value);
  void RemoveEntry(const UTF8String& key);
  void Clear();

  DebugDatabase(const DebugDatabase&) = delete;
  DebugDatabase& operator=(const DebugDatabase&) = delete;

 private:
  DebugDatabase();
  ~DebugDatabase();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace moxcore
