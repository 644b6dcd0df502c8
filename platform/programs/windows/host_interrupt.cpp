// The interrupt and the host's message channel on Windows: a message-only
// window of the calling thread receives the library's messages; Ctrl-C and
// the console's close request post a message of its own to that window, set
// an event for waitForInterrupt() and cancel a read of standard input.
#include "platform/programs/host_interrupt.h"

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
// The thread reading standard input in InputUntilInterrupt::read(), if any.
std::atomic<HANDLE> inputReader{nullptr};

// Manual-reset, set once interrupted.
HANDLE interruptEvent() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Ends a read of standard input in progress. CancelSynchronousIo is looked
// up at run time (older systems lack it); it is tried for a while, as the
// read may not have started yet.
void cancelInputRead() {
  using CancelIo = BOOL(WINAPI*)(HANDLE);
  static const auto cancel = reinterpret_cast<CancelIo>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CancelSynchronousIo")));
  if (!cancel) return;
  for (int i = 0; i < 50; ++i) {
    HANDLE reader = inputReader.load();
    if (!reader) return;
    cancel(reader);
    ::Sleep(2);
  }
}

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  interrupted = true;
  if (HWND target = interruptTarget.load()) ::PostMessageW(target, kInterruptMessage, 0, 0);
  if (HANDLE done = interruptEvent()) ::SetEvent(done);
  cancelInputRead();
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

void ignoreBrokenPipes() {}

void waitForInterrupt() {
  if (HANDLE done = interruptEvent()) ::WaitForSingleObject(done, INFINITE);
}

struct InputUntilInterrupt::Handles {
  HANDLE self = nullptr;  // this thread, for the console handler to cancel its read
};

InputUntilInterrupt::InputUntilInterrupt() : handles_(std::make_unique<Handles>()) {
  handles_->self = ::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId());
}

InputUntilInterrupt::~InputUntilInterrupt() {
  if (handles_->self) ::CloseHandle(handles_->self);
}

long InputUntilInterrupt::read(char* buffer, std::size_t size) {
  // Marked reading before the flag is checked, so that the handler either
  // is seen here or sees this thread and cancels its read.
  inputReader = handles_->self;
  if (interrupted) {
    inputReader = nullptr;
    return -1;
  }
  DWORD got = 0;
  const BOOL ok = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &got, nullptr);
  inputReader = nullptr;
  if (interrupted) return -1;
  return ok ? static_cast<long>(got) : 0;
}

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

intptr_t HostMessageChannel::readableHandle() const { return -1; }

bool HostMessageChannel::takeRecord(void* record, std::size_t size) {
  MSG msg;
  if (!handles_->window || size != 4 * sizeof(uint32_t) ||
      !::PeekMessageW(&msg, handles_->window, 0x401, 0x402, PM_REMOVE))
    return false;
  const uint32_t fields[4] = {msg.message, static_cast<uint32_t>(msg.wParam), static_cast<uint32_t>(msg.lParam), 0};
  std::memcpy(record, fields, sizeof fields);
  return true;
}

void HostMessageChannel::close() {
  if (!handles_->window) return;
  HWND expected = handles_->window;
  interruptTarget.compare_exchange_strong(expected, nullptr);
  ::DestroyWindow(handles_->window);
  handles_->window = nullptr;
}

}  // namespace varlo::platform
