// The store for builds without SQLite (the Windows cross build, where no
// SQLite library for the target is at hand): --store and export are refused.

#include "SqliteStore.h"

namespace velmark_host {

bool StoreAvailable() { return false; }

SqliteStoreWriter::~SqliteStoreWriter() = default;

std::shared_ptr<SqliteStoreWriter> SqliteStoreWriter::Open(const std::string& /*path*/, std::string& error) {
  error = "this build of velmark-host has no SQLite store";
  return nullptr;
}

int ExportStore(const std::string& /*path*/, std::ostream& /*out*/, std::ostream& err) {
  err << "velmark-host: this build of velmark-host has no SQLite store\n";
  return 2;
}

}  // namespace velmark_host
