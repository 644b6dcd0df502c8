#include "board/discovery.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/file_lock.h"
#include "platform/locations.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/usb/board_identity.h"
#include "text/number_text.h"

namespace varlo {
namespace {

const std::u16string kInstancePrefix = platform::instanceIdPrefix(platform::kBoardVendorId, platform::kBoardProductId);

std::u16string instanceKeyOf(const std::u16string& instanceId) {
  std::u16string key = platform::asciiLower(instanceId);
  for (auto& c : key)
    if (c == u'\\') c = u'#';
  return key;
}

// A section value as the walk reads it: a leading decimal number, or none.
bool leadingDecimal(std::string_view text, long& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const DigitRun run = scanDigits(text.substr(i), 10);
  if (run.length == 0) return false;
  value = static_cast<long>(run.value);
  if (negative) value = -value;
  return true;
}

}  // namespace

int enumerateBoards(DeviceList& list) {
  list.clear();
  std::vector<platform::PresentDevice> present = platform::enumeratePresentDevices();

  // Device pass: boards by vendor and product id.
  for (const auto& device : present) {
    if (device.instanceId.size() < kInstancePrefix.size()) continue;
    if (platform::asciiUpper(device.instanceId.substr(0, kInstancePrefix.size())) != kInstancePrefix) continue;
    list.push_back(
        {instanceKeyOf(device.instanceId), platform::asciiLower(device.location), {}, device.serial, 0, device.backend});
  }
  if (list.empty()) return 0;

  // Interface pass: the first entry whose key occurs in the path gets it.
  // Only the backend that listed a device gives its entry a path: paths of
  // two backends may look alike.
  for (const auto& device : present) {
    for (auto& entry : list) {
      if (entry.backend == device.backend && device.interfacePath.find(entry.instanceKey) != std::u16string::npos) {
        entry.devicePath = device.interfacePath;
        break;
      }
    }
  }
  return static_cast<int>(list.size());
}

ProbeResult probeBoard(const DeviceEntry& entry, BoardLink& link) {
  platform::OpenResult opened = platform::openUsbDevice(entry.devicePath, entry.backend);
  if (!opened.device) return {-assignPortNumber(entry.location), kLinkUnavailable, opened.error};
  ProbeResult result{assignPortNumber(entry.location), kLinkClosed};
  queryPipes(*opened.device, link);
  return result;
}

int assignPortNumber(const std::u16string& location) {
  const std::filesystem::path path = platform::portSettingsPath();
  // Other processes number ports in the same file: one read-modify-write at a time.
  platform::FileLock lock(path.string() + ".lock");
  platform::ProfileFile file(path);
  const std::string key = platform::toUtf8(location);
  int known = file.getInt(kPortSection, key, -1);
  if (known != -1) return known;

  std::vector<std::string> section = file.getSection(kPortSection);
  if (section.empty()) {
    file.writeString(kPortSection, key, "1");
    return 1;
  }
  std::array<bool, kMaxPortNumber + 1> taken{};
  for (const std::string& line : section) {
    size_t eq = line.find('=');
    // A line without '=' is passed over, so that the numbers after it stay taken.
    if (eq == std::string::npos) continue;
    long value;
    if (eq + 1 < line.size() && leadingDecimal(std::string_view(line).substr(eq + 1), value) && value >= 0 &&
        value <= kMaxPortNumber)
      taken[static_cast<size_t>(value)] = true;
  }
  for (int number = 1; number <= kMaxPortNumber; ++number) {
    if (!taken[static_cast<size_t>(number)]) {
      file.writeString(kPortSection, key, std::to_string(number));
      return number;
    }
  }
  return -1;
}

}  // namespace varlo

