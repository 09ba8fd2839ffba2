/*
 * Enters a store's database file and, for each of three suffixes, the side files beside the given
 * and the resolved name, all under one group.
 */
#include "VelmarkTrace/Printable.h"
#include "common/FileIdentity.h"
#include "store/StoreCommands.h"

namespace velmark_host {

using VelmarkTrace::Printable;

int AddStoreFiles(CommandFiles& files, const std::string& path, bool written) {
  const int group = files.Group();
  const std::string own = "the store's own file ";
  if (written) {
    files.Write(path, "--store " + Printable(path), own + Printable(path), group);
  } else {
    files.Read(path, own + Printable(path), group);
  }
  const std::string real = ResolvedName(path);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    // Where `real` equals `path`, each side file is entered twice, under the same group and with
    // the same text.
    for (const std::string& name : {path + suffix, real + suffix}) {
      const std::string text = own + Printable(name);
      if (written) {
        files.WriteTransient(name, text, text, group);
      } else {
        files.ReadTransient(name, text, group);
      }
    }
  }
  return group;
}

}  // namespace velmark_host
