/*
 * Keeps the device list in step with hot-plug events. Paths are matched exactly within one
 * backend. A new entry's key is cut from its path, and its location comes from the present device
 * whose instance id, lower-cased with backslashes turned to '#', equals that key.
 */
#include "board/device_rescan.h"

#include "platform/text.h"
#include "platform/usb/usb_device.h"

namespace varlo {

int findBoardByPath(const DeviceList& list, const std::u16string& path, const platform::UsbBackend* backend) {
  for (const DeviceEntry& entry : list)
    if (!entry.devicePath.empty() && entry.backend == backend && entry.devicePath == path) return entry.recordIndex;
  return -1;
}

std::u16string instanceKeyOfPath(const std::u16string& path) {
  const size_t start = path.find(u"usb#vid_");
  // When "usb#vid_" is absent, end is npos as well, so the whole path is returned.
  const size_t end = start == std::u16string::npos ? start : path.find(u"#{", start);
  if (end == std::u16string::npos) return path;
  return path.substr(start, end - start);
}

size_t appendDeviceEntry(DeviceList& list, const std::u16string& path, platform::UsbBackend* backend) {
  DeviceEntry& entry = list.emplace_back();
  entry.instanceKey = instanceKeyOfPath(path);
  // Stored lower-cased, so findBoardByPath matches only a lower-cased path.
  entry.devicePath = platform::asciiLower(path);
  entry.backend = backend;
  refreshLocation(entry);
  return list.size() - 1;
}

void refreshLocation(DeviceEntry& entry) {
  for (const platform::PresentDevice& device : platform::enumeratePresentDevices()) {
    if (device.backend != entry.backend) continue;
    std::u16string key = platform::asciiLower(device.instanceId);
    for (auto& c : key)
      if (c == u'\\') c = u'#';
    if (key == entry.instanceKey) {
      entry.location = platform::asciiLower(device.location);
      entry.serial = device.serial;
      return;
    }
  }
}

}  // namespace varlo
