// Boards of the board's interface class arriving and leaving: a message-only
// window, on a thread of its own, registered with RegisterDeviceNotificationW
// for the class. Windows sends it WM_DEVICECHANGE; the window procedure hands
// each arrival and removal of the class on to the sink, with the interface
// path lower-cased as discovery builds it.
#include "platform/usb/windows/device_notification.h"

#include <windows.h>
#include <dbt.h>

#include <cstddef>
#include <cstring>
#include <future>
#include <thread>

#include "platform/text.h"
#include "platform/usb/windows/winusb_backend.h"

namespace varlo::platform {
namespace {

class DeviceInterfaceWatch final : public HotplugSource {
 public:
  explicit DeviceInterfaceWatch(UsbBackend* backend) : backend_(backend) {}
  ~DeviceInterfaceWatch() override { stop(); }
  DeviceInterfaceWatch(const DeviceInterfaceWatch&) = delete;
  DeviceInterfaceWatch& operator=(const DeviceInterfaceWatch&) = delete;

  bool start(HotplugSink sink) override {
    if (thread_.joinable()) return false;
    sink_ = std::move(sink);
    std::promise<HWND> ready;
    std::future<HWND> window = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    window_ = window.get();
    if (!window_) {
      thread_.join();
      sink_ = nullptr;
      return false;
    }
    return true;
  }

  // Closes the window, which unregisters the notification and ends the
  // thread's message loop; the thread is waited for. Not to be called from
  // the sink.
  void stop() override {
    if (!thread_.joinable()) return;
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    window_ = nullptr;
    sink_ = nullptr;
  }

 private:
  void run(std::promise<HWND>& ready) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &DeviceInterfaceWatch::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kDeviceNotificationWindowClass;
    // Another watch of this process may have registered the class already.
    if (!::RegisterClassW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      ready.set_value(nullptr);
      return;
    }
    HWND window = ::CreateWindowExW(0, kDeviceNotificationWindowClass, L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, instance, this);
    ready.set_value(window);
    if (window) {
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    }
    // Fails while a window of another watch still uses the class.
    ::UnregisterClassW(kDeviceNotificationWindowClass, instance);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<DeviceInterfaceWatch*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
      case WM_CREATE:
        return self->registerFor(window) ? 0 : -1;  // -1: the window is not made
      case WM_DESTROY:
        if (self->registration_) ::UnregisterDeviceNotification(self->registration_);
        self->registration_ = nullptr;
        ::PostQuitMessage(0);
        return 0;
      case WM_DEVICECHANGE:
        self->deviceChanged(wParam, lParam);
        return TRUE;
      default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
  }

  bool registerFor(HWND window) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;  // 32
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kBoardInterfaceGuid;
    registration_ = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return registration_ != nullptr;
  }

  // Only arrivals and completed removals of the board's class are told.
  void deviceChanged(WPARAM event, LPARAM data) {
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
    constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header->dbch_size < kNameOffset) return;
    const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    if (std::memcmp(&iface->dbcc_classguid, &kBoardInterfaceGuid, sizeof(GUID)) != 0) return;
    // The name runs to its terminator, within the size the header gives.
    const auto* name = reinterpret_cast<const char16_t*>(iface->dbcc_name);
    const size_t maxChars = (header->dbch_size - kNameOffset) / sizeof(char16_t);
    size_t length = 0;
    while (length < maxChars && name[length] != 0) ++length;
    HotplugEvent out;
    out.kind = event == DBT_DEVICEARRIVAL ? HotplugEvent::Kind::Arrival : HotplugEvent::Kind::Removal;
    out.interfacePath = asciiLower(std::u16string_view(name, length));
    out.backend = backend_;
    sink_(out);
  }

  UsbBackend* backend_;
  HotplugSink sink_;
  std::thread thread_;
  HWND window_ = nullptr;
  HDEVNOTIFY registration_ = nullptr;
};

}  // namespace

std::unique_ptr<HotplugSource> makeDeviceInterfaceWatch(UsbBackend* backend) {
  return std::make_unique<DeviceInterfaceWatch>(backend);
}

}  // namespace varlo::platform
