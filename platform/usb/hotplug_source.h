#pragma once
// Arrival and removal of boards while the library runs. Each way of finding
// boards has its own source of events (libusb's hot-plug callbacks for real
// boards, inotify on the board directory for virtual ones); all of them hand
// the board's interface path, lower-cased, to one sink.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varlo::platform {

class UsbBackend;

struct HotplugEvent {
  enum class Kind { Arrival, Removal };
  Kind kind = Kind::Arrival;
  std::u16string interfacePath;  // lower-cased, as discovery builds it
  // False for an arrival whose device went again before it could tell its
  // ids: it can only be a board that the table already knows.
  bool identified = true;
  // The backend whose source saw it, which alone opens the path. Set by the
  // sources of makeHotplugSources().
  UsbBackend* backend = nullptr;
};

// Called on the source's own thread (or libusb's event thread); must not
// block for long.
using HotplugSink = std::function<void(const HotplugEvent&)>;

class HotplugSource {
 public:
  virtual ~HotplugSource() = default;
  // Starts watching; false when this source cannot watch here.
  virtual bool start(HotplugSink sink) = 0;
  // Stops watching; once it returns the sink is not called again.
  virtual void stop() = 0;
};

// The sources of the backends in use (see usbBackends()), one per backend
// that can watch; each event they hand on names its backend.
std::vector<std::unique_ptr<HotplugSource>> makeHotplugSources();

}  // namespace varlo::platform
