// The backends in use, and which of them a device belongs to: the one that
// enumerated it or whose source reported it, never one guessed from the
// form of its path.
#include <algorithm>
#include <cerrno>

#include "platform/last_error.h"
#include "platform/usb/hotplug_source.h"
#include "platform/usb/usb_device.h"

namespace varlo::platform {
namespace {

// A backend's source, whose events name the backend.
class NamedSource final : public HotplugSource {
 public:
  NamedSource(std::unique_ptr<HotplugSource> source, UsbBackend* backend)
      : source_(std::move(source)), backend_(backend) {}

  bool start(HotplugSink sink) override {
    return source_->start([sink = std::move(sink), backend = backend_](const HotplugEvent& event) {
      HotplugEvent named = event;
      named.backend = backend;
      sink(named);
    });
  }
  void stop() override { source_->stop(); }

 private:
  std::unique_ptr<HotplugSource> source_;
  UsbBackend* backend_;
};

}  // namespace

std::vector<PresentDevice> enumeratePresentDevices() {
  std::vector<PresentDevice> devices;
  for (UsbBackend* backend : usbBackends()) {
    const size_t first = devices.size();
    backend->enumerate(devices);
    for (size_t i = first; i < devices.size(); ++i) devices[i].backend = backend;
  }
  return devices;
}

std::vector<std::unique_ptr<HotplugSource>> makeHotplugSources() {
  std::vector<std::unique_ptr<HotplugSource>> sources;
  for (UsbBackend* backend : usbBackends())
    if (auto source = backend->makeHotplugSource())
      sources.push_back(std::make_unique<NamedSource>(std::move(source), backend));
  return sources;
}

OpenResult openUsbDevice(const std::u16string& interfacePath, UsbBackend* backend) {
  OpenResult result{nullptr, ENOENT};
  // Only a backend still in use is asked (its address is compared, never
  // followed, before that).
  const std::vector<UsbBackend*>& inUse = usbBackends();
  if (backend && std::find(inUse.begin(), inUse.end(), backend) != inUse.end())
    result = backend->open(interfacePath);
  if (!result.device) setLastError(result.error);
  return result;
}

}  // namespace varlo::platform
