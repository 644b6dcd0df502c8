// The interrupt and the host's message channel on Windows: a message-only
// window of the calling thread receives the library's messages; Ctrl-C and
// the console's close request post a message of its own to that window and
// set an event for waitForInterrupt() and InputUntilInterrupt::read().
#include "platform/programs/host_interrupt.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace varlo::platform {
namespace {

constexpr UINT kInterruptMessage = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"VarloHostMessages";

std::atomic<HWND> interruptTarget{nullptr};
std::atomic<bool> interrupted{false};

// Manual-reset, set once interrupted.
HANDLE interruptEvent() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  interrupted = true;
  if (HWND target = interruptTarget.load()) ::PostMessageW(target, kInterruptMessage, 0, 0);
  if (HANDLE done = interruptEvent()) ::SetEvent(done);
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

// Standard input is read on a thread of its own, and read() waits for its
// bytes or the interrupt, whichever comes first: a read of a pipe cannot be
// ended from another thread everywhere (Wine's CancelSynchronousIo does not
// end it), so an interrupted program leaves that thread waiting in its read
// until the process ends.
namespace {

struct InputShared {
  HANDLE wanted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // read() asks for bytes
  HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);    // they (or the end) are there
  std::vector<char> bytes;  // written by the reader between the two events
  DWORD got = 0;
  std::atomic<bool> abandoned{false};
  InputShared() = default;
  InputShared(const InputShared&) = delete;
  InputShared& operator=(const InputShared&) = delete;
  ~InputShared() {
    if (wanted) ::CloseHandle(wanted);
    if (done) ::CloseHandle(done);
  }
};

DWORD WINAPI readStandardInput(void* parameter) {
  const std::unique_ptr<std::shared_ptr<InputShared>> owner(static_cast<std::shared_ptr<InputShared>*>(parameter));
  InputShared& shared = **owner;
  for (;;) {
    ::WaitForSingleObject(shared.wanted, INFINITE);
    if (shared.abandoned) return 0;
    DWORD got = 0;
    const BOOL ok = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), shared.bytes.data(),
                               static_cast<DWORD>(shared.bytes.size()), &got, nullptr);
    shared.got = ok ? got : 0;
    ::SetEvent(shared.done);
    if (shared.got == 0) return 0;
  }
}

}  // namespace

struct InputUntilInterrupt::Handles {
  std::shared_ptr<InputShared> shared = std::make_shared<InputShared>();
  HANDLE thread = nullptr;
  bool asked = false;  // a request is with the reader
  bool ended = false;  // the end of input was seen
};

InputUntilInterrupt::InputUntilInterrupt() : handles_(std::make_unique<Handles>()) {
  auto& shared = *handles_->shared;
  if (!shared.wanted || !shared.done) return;
  // The reader owns a share of the state: it may outlive this object.
  auto owner = std::make_unique<std::shared_ptr<InputShared>>(handles_->shared);
  handles_->thread = ::CreateThread(nullptr, 0, readStandardInput, owner.get(), 0, nullptr);
  if (handles_->thread) owner.release();  // the reader's now
}

InputUntilInterrupt::~InputUntilInterrupt() {
  if (!handles_->thread) return;
  handles_->shared->abandoned = true;
  ::SetEvent(handles_->shared->wanted);
  ::CloseHandle(handles_->thread);
}

long InputUntilInterrupt::read(char* buffer, std::size_t size) {
  if (interrupted) return -1;
  if (!handles_->thread || handles_->ended || size == 0) return 0;
  auto& shared = *handles_->shared;
  if (!handles_->asked) {
    shared.bytes.resize(size < 65536 ? size : 65536);
    handles_->asked = true;
    ::SetEvent(shared.wanted);
  }
  HANDLE waits[2] = {shared.done, interruptEvent()};
  const DWORD woke = ::WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
  if (woke != WAIT_OBJECT_0) return -1;  // interrupted: the read stays with the reader
  handles_->asked = false;
  if (shared.got == 0) {
    handles_->ended = true;
    return 0;
  }
  std::memcpy(buffer, shared.bytes.data(), shared.got);
  return static_cast<long>(shared.got);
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
