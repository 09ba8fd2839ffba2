#pragma once

// The machine's display adapters, as OS components of type 1: a name and the
// driver's version text.
//
// Linux: every PCI device of display class (0x03xxxx) under
// <sysfs>/bus/pci/devices, in address order. Its name comes from the PCI ID
// database ("Vendor Device"; "Vendor (vvvv:dddd)" when only the vendor is
// listed; "vvvv:dddd" when neither is, or there is no database). Its version
// text is the bound driver and the driver module's version from
// <sysfs>/module/<driver>/version: "nvidia 535.104.05", or
// "i915 (version unknown)" when the module publishes no version (in-tree
// drivers usually do not), or "(no driver)".
//
// Windows: the adapters EnumDisplayDevicesW lists (once each, mirroring
// drivers left out), named by their device string, with the DriverVersion
// value of the adapter's registry key, or "(version unknown)".

#include <string>
#include <utility>
#include <vector>

namespace velmark_host {

struct DisplayAdapter {
  std::string name;
  std::string version;
};

struct AdapterSources {
  std::string sysfsRoot = "/sys";
  std::string pciIds = "/usr/share/misc/pci.ids";
};

std::vector<DisplayAdapter> FindDisplayAdapters(const AdapterSources& sources);

// Looks up names in a PCI ID database text (the pci.ids format).
class PciIdNames {
 public:
  // Reads the file; a missing or unreadable file gives an empty table.
  explicit PciIdNames(const std::string& path);
  // The adapter name for vendor and device ids (four lower-case hex digits).
  std::string Name(const std::string& vendor, const std::string& device) const;

 private:
  std::string path_;
};

}  // namespace velmark_host
