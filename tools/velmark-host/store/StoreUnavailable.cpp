// The store for builds without SQLite: --store, runs and export are left out
// of the command line, and the store's interfaces refuse.

#include <ostream>

#include "store/SqliteStore.h"
#include "store/StoreCommands.h"

namespace velmark_host {
namespace {

const char kNoStore[] = "this build of velmark-host has no SQLite store";

}  // namespace

bool StoreAvailable() { return false; }

SqliteStoreWriter::~SqliteStoreWriter() = default;

std::shared_ptr<SqliteStoreWriter> SqliteStoreWriter::Open(const std::string& /*path*/, const RunStart& /*run*/) {
  throw StoreError(kNoStore);
}

struct StoreReader::Impl {};

StoreReader::StoreReader(const std::string& /*path*/) { throw StoreError(kNoStore); }
StoreReader::~StoreReader() = default;
int StoreReader::Version() const { return 0; }
std::vector<StoredRun> StoreReader::Runs() { return {}; }
std::optional<StoredRun> StoreReader::Run(std::int64_t /*id*/) { return std::nullopt; }
int CheckStore(const std::string& /*path*/, std::ostream& /*out*/, std::ostream& err) {
  err << "velmark-host: " << kNoStore << '\n';
  return 2;
}
void StoreReader::ForEachLine(const std::function<void(const StoredLine&)>& /*visit*/,
                              std::optional<std::int64_t> /*runId*/) {}
void StoreReader::Scan(const LineSelection& /*selection*/, const std::vector<std::int64_t>& /*runs*/,
                       LineScanVisitor& /*visitor*/) {}

}  // namespace velmark_host
