// Display adapters from the PCI devices in sysfs.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "session/DisplayAdapters.h"

namespace velmark_host {
namespace {

namespace fs = std::filesystem;

// The first line of a small sysfs file, trimmed; empty when unreadable.
std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  const auto end = line.find_last_not_of(" \t\r\n");
  // Only trailing white space is removed, mainly the newline; a line of nothing but blanks gives
  // an empty string.
  return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

// "0x10de" -> "10de".
std::string HexId(const std::string& text) {
  std::string id = text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return id;
}

// The "driver" entry is a symbolic link whose last path component is the driver's name; a device
// with no bound driver has no such link.
std::string DriverVersion(const fs::path& device, const fs::path& sysfsRoot) {
  std::error_code error;
  const fs::path driver = fs::read_symlink(device / "driver", error);
  if (error) return "(no driver)";
  const std::string name = driver.filename().string();
  const std::string version = ReadFirstLine(sysfsRoot / "module" / name / "version");
  return version.empty() ? name + " (version unknown)" : name + " " + version;
}

}  // namespace

std::vector<DisplayAdapter> FindDisplayAdapters(const AdapterSources& sources) {
  std::vector<fs::path> devices;
  std::error_code error;
  const fs::path root = fs::path(sources.sysfsRoot) / "bus" / "pci" / "devices";
  // The error_code forms keep a missing or unreadable directory from throwing: the loop ends and
  // the devices found so far are used.
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    devices.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting the paths gives the same list on each run.
  std::sort(devices.begin(), devices.end());
  const PciIdNames names(sources.pciIds);
  std::vector<DisplayAdapter> adapters;
  for (const auto& device : devices) {
    const std::string pciClass = HexId(ReadFirstLine(device / "class"));
    // The class must have six digits and begin with 03: "0x030000" is kept and "0x020000" is
    // skipped. An unreadable class file gives an empty text, which the length test drops before
    // the prefix is compared.
    if (pciClass.size() != 6 || pciClass.compare(0, 2, "03") != 0) continue;
    const std::string vendor = HexId(ReadFirstLine(device / "vendor"));
    const std::string id = HexId(ReadFirstLine(device / "device"));
    adapters.push_back({names.Name(vendor, id), DriverVersion(device, sources.sysfsRoot)});
  }
  return adapters;
}

}  // namespace velmark_host
