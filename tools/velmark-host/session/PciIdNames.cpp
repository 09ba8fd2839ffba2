#include <fstream>

#include "session/DisplayAdapters.h"

namespace velmark_host {
namespace {

bool StartsWithId(const std::string& line, std::size_t at, const std::string& id) {
  return line.size() >= at + id.size() + 2 && line.compare(at, id.size(), id) == 0 && line[at + id.size()] == ' ';
}

std::string NameAfterId(const std::string& line, std::size_t at) {
  std::size_t start = line.find_first_not_of(' ', at);
  if (start == std::string::npos) return {};
  std::string name = line.substr(start);
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace

PciIdNames::PciIdNames(const std::string& path) : path_(path) {}

// The database is only read for the few adapters of a machine, so it is
// scanned per lookup instead of being held in memory.
std::string PciIdNames::Name(const std::string& vendor, const std::string& device) const {
  std::ifstream in(path_);
  std::string vendorName;
  std::string deviceName;
  std::string line;
  bool inVendor = false;
  while (in && std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (inVendor) break;                       // the vendor's device list has ended
      if (line.compare(0, 2, "C ") == 0) break;  // the device classes follow the vendors
      if (StartsWithId(line, 0, vendor)) {
        inVendor = true;
        vendorName = NameAfterId(line, vendor.size());
      }
      continue;
    }
    if (inVendor && line.size() > 1 && line[1] != '\t' && StartsWithId(line, 1, device)) {
      deviceName = NameAfterId(line, 1 + device.size());
      break;
    }
  }
  const std::string ids = vendor + ":" + device;
  if (vendorName.empty()) return ids;
  if (deviceName.empty()) return vendorName + " (" + ids + ")";
  return vendorName + " " + deviceName;
}

}  // namespace velmark_host
