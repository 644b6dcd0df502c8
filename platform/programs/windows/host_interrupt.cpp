// The interrupt and the host's message channel on Windows: a message-only
// window of the calling thread receives the library's messages; Ctrl-C and
// the console's close request post a message of its own to that window.
#include "platform/host_interrupt.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace varlo::platform {
namespace {

constexpr UINT kInterruptMessage = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"VarloHostMessages";

std::atomic<HWND> interruptTarget{nullptr};
std::atomic<bool> interrupted{false};

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  interrupted = true;
  if (HWND target = interruptTarget.load()) ::PostMessageW(target, kInterruptMessage, 0, 0);
  return TRUE;
}

ATOM windowClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc);
  }();
  return atom;
}

}  // namespace

void holdInterrupts() {
  static const bool installed = ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
  (void)installed;
}

bool interruptRequested() { return interrupted.load(); }

struct HostMessageChannel::Handles {
  HWND window = nullptr;
};

HostMessageChannel::HostMessageChannel() : handles_(std::make_unique<Handles>()) {
  if (!windowClass()) return;
  handles_->window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       ::GetModuleHandleW(nullptr), nullptr);
}

HostMessageChannel::~HostMessageChannel() { close(); }

bool HostMessageChannel::ready() const { return handles_->window != nullptr; }

void* HostMessageChannel::hostTarget() const { return handles_->window; }

bool HostMessageChannel::watchInterrupts() {
  if (!handles_->window) return false;
  holdInterrupts();
  interruptTarget = handles_->window;
  return true;
}

bool HostMessageChannel::waitRecord(void* record, std::size_t size) {
  MSG msg;
  while (!interrupted && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == handles_->window && msg.message == kInterruptMessage) return false;
    if (msg.hwnd == handles_->window && (msg.message == 0x401 || msg.message == 0x402)) {
      const uint32_t fields[4] = {msg.message, static_cast<uint32_t>(msg.wParam), static_cast<uint32_t>(msg.lParam),
                                  0};
      if (size != sizeof fields) return false;
      std::memcpy(record, fields, sizeof fields);
      return true;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return false;
}

void HostMessageChannel::close() {
  if (!handles_->window) return;
  HWND expected = handles_->window;
  interruptTarget.compare_exchange_strong(expected, nullptr);
  ::DestroyWindow(handles_->window);
  handles_->window = nullptr;
}

}  // namespace varlo::platform
