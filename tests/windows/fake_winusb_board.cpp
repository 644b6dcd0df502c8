/*
 * Implements the fake's function table: the static functions of FakeCalls stand in for the
 * SetupAPI, file and WinUSB calls, and each one reaches the fake through the file-level `current`
 * pointer. Enumeration numbers device nodes from kFirstNode in list order and hands out fixed
 * handle values that every later call compares against. A transfer goes through start(), which
 * records it and then either completes an unscripted write at once or queues it. matchLocked pairs
 * queued transfers in order with the outcomes given to script(), and completeLocked stores each
 * outcome under its OVERLAPPED and signals the event, for getOverlappedResult to collect once. One
 * mutex guards the recorded state, and onWrite runs outside it.
 */
#include "fake_winusb_board.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <cwctype>

namespace varlo::test {
namespace {

// Set by the constructor and cleared by the destructor; every FakeCalls function dereferences it,
// so the table may be called only while a fake exists.
FakeWinUsbBoard* current = nullptr;

// Handles the fake gives out; only compared, never used as real handles.
const HDEVINFO kSet = reinterpret_cast<HDEVINFO>(0x5E7);
const HANDLE kFile = reinterpret_cast<HANDLE>(0xF11E);
const WINUSB_INTERFACE_HANDLE kInterface = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(0x1F);
// Device nodes are numbered from here, in list order.
constexpr DWORD kFirstNode = 100;

// Sets the thread's last error and returns FALSE, so `return fail(...)` reports an error the way a
// Win32 call does and the caller's GetLastError sees it.
BOOL fail(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

// Compares one wide character at a time after towlower, once the lengths match, so two interface
// paths that differ only in letter case count as the same path.
bool samePath(const std::wstring& a, const wchar_t* b) {
  const size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

}  // namespace

// The table's functions, each acting on `current`.
struct FakeCalls {
  // Records "set" and the flags for the test. It fails with INVALID_HANDLE_VALUE and
  // ERROR_INVALID_PARAMETER when classDevsFails is set, the GUID is null, or the GUID differs byte
  // for byte from the one static GUID below; otherwise it returns the kSet handle.
  static HDEVINFO WINAPI getClassDevs(const GUID* guid, PCWSTR, HWND, DWORD flags) {
    std::lock_guard lock(current->mutex_);
    current->setupCalls_.push_back("set");
    current->classDevsFlags_ = flags;
    static const GUID board = {0x4d3e71de, 0xe163, 0x48b9, {0x88, 0x67, 0x82, 0x0b, 0x31, 0x11, 0x45, 0x9c}};
    if (current->classDevsFails || !guid || std::memcmp(guid, &board, sizeof board) != 0) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    return kSet;
  }

  static BOOL WINAPI enumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) {
    if (set != kSet) return fail(ERROR_INVALID_HANDLE);
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    // Device i becomes node kFirstNode + i. With three devices, indexes 0 to 2 give nodes 100 to
    // 102, and index 3 ends the enumeration with ERROR_NO_MORE_ITEMS.
    if (index >= current->devices.size()) return fail(ERROR_NO_MORE_ITEMS);
    info->DevInst = kFirstNode + index;
    return TRUE;
  }

  static BOOL WINAPI getDeviceInstanceId(HDEVINFO set, PSP_DEVINFO_DATA info, PWSTR text, DWORD chars, PDWORD needed) {
    const FakeDevice* device = set == kSet && info ? current->deviceOfNode(info->DevInst) : nullptr;
    if (!device) return fail(ERROR_INVALID_PARAMETER);
    // The size counts the terminating null in characters, so a 10-character id needs 11. `needed`
    // is written before the buffer check, so a caller can ask for the size first and then retry
    // with a buffer that large.
    const DWORD size = static_cast<DWORD>(device->instanceId.size() + 1);
    if (needed) *needed = size;
    if (!text || chars < size) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::wmemcpy(text, device->instanceId.c_str(), size);
    return TRUE;
  }

  static BOOL WINAPI getDeviceRegistryProperty(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD property, PDWORD type,
                                               PBYTE buffer, DWORD bytes, PDWORD needed) {
    const FakeDevice* device = set == kSet && info ? current->deviceOfNode(info->DevInst) : nullptr;
    if (!device) return fail(ERROR_INVALID_PARAMETER);
    // Only the location property is served. A device whose location is empty fails with
    // ERROR_INVALID_DATA, as if it had no such property.
    if (property != SPDRP_LOCATION_INFORMATION || device->location.empty()) return fail(ERROR_INVALID_DATA);
    // Unlike the instance id, this size is in bytes: a 5-character location needs (5 + 1) *
    // sizeof(wchar_t) bytes.
    const DWORD size = static_cast<DWORD>((device->location.size() + 1) * sizeof(wchar_t));
    if (needed) *needed = size;
    if (!buffer || bytes < size) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (type) *type = REG_SZ;
    std::memcpy(buffer, device->location.c_str(), size);
    return TRUE;
  }

  // Interfaces in device order, skipping devices without one; the interface
  // remembers its device in Reserved.
  static BOOL WINAPI enumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                                          PSP_DEVICE_INTERFACE_DATA iface) {
    if (set != kSet) return fail(ERROR_INVALID_HANDLE);
    if (!iface || iface->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    // `seen` counts only devices that have an interface, while Reserved keeps the device's own
    // index. For devices [A without an interface, B, C], interface 0 stores 1 and interface 1
    // stores 2.
    DWORD seen = 0;
    for (size_t i = 0; i < current->devices.size(); ++i) {
      if (current->devices[i].interfacePath.empty()) continue;
      if (seen++ == index) {
        iface->Reserved = i;
        return TRUE;
      }
    }
    return fail(ERROR_NO_MORE_ITEMS);
  }

  // As SetupAPI: asked without a buffer (and a size of 0) it fails with
  // ERROR_INSUFFICIENT_BUFFER and gives the size; the buffer's cbSize must
  // be the fixed part of the structure.
  static BOOL WINAPI getDeviceInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA iface,
                                              PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD bytes,
                                              PDWORD needed, PSP_DEVINFO_DATA owner) {
    // Reserved must hold a device index set by enumDeviceInterfaces; getDeviceInterfaceDetail uses
    // it to find the device.
    if (set != kSet || !iface || iface->Reserved >= current->devices.size()) return fail(ERROR_INVALID_PARAMETER);
    const FakeDevice& device = current->devices[iface->Reserved];
    // The fixed part of the structure up to DevicePath, plus the path and its null in bytes. A
    // 20-character path needs offsetof(DevicePath) + 21 * sizeof(wchar_t).
    const DWORD size = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (device.interfacePath.size() + 1) * sizeof(wchar_t));
    {
      std::lock_guard lock(current->mutex_);
      // "size" or "detail" is logged before any check, so setupCalls() shows the order of the
      // calls even when one of them fails.
      current->setupCalls_.push_back(detail ? "detail" : "size");
    }
    if (!detail) {
      // A size query must pass a byte count of 0 as well as no buffer.
      if (bytes != 0) return fail(ERROR_INVALID_USER_BUFFER);
      if (needed) *needed = size;
      // Even with the size written, the query fails with detailSizeError. Its default,
      // ERROR_INSUFFICIENT_BUFFER, is what the caller expects here, and a test sets it to
      // something else to make the size query fail.
      return fail(current->detailSizeError);
    }
    // cbSize must be the size of the fixed structure, not the size of the whole allocation; only
    // `bytes` covers the path.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return fail(ERROR_INVALID_USER_BUFFER);
    if (bytes < size) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::wmemcpy(detail->DevicePath, device.interfacePath.c_str(), device.interfacePath.size() + 1);
    if (owner) {
      if (owner->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
      // Gives the owner the same node number enumDeviceInfo would give, so deviceOfNode maps it
      // back to this device.
      owner->DevInst = kFirstNode + static_cast<DWORD>(iface->Reserved);
    }
    return TRUE;
  }

  static BOOL WINAPI destroyDeviceInfoList(HDEVINFO set) {
    if (set != kSet) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(current->mutex_);
    // Only logged; the fake has nothing to free.
    current->setupCalls_.push_back("destroy");
    return TRUE;
  }

  static HANDLE WINAPI createFile(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD flags, HANDLE) {
    std::lock_guard lock(current->mutex_);
    // The flags are kept so a test can check how the backend opened the device.
    current->createFileFlags_ = flags;
    const bool known = std::any_of(current->devices.begin(), current->devices.end(), [&](const FakeDevice& d) {
      return !d.interfacePath.empty() && samePath(d.interfacePath, path);
    });
    // An unknown path or an unplugged board gives ERROR_FILE_NOT_FOUND ahead of createFileError.
    // With the default createFileError of ERROR_SUCCESS, the open succeeds.
    const DWORD error = !known || current->gone_ ? ERROR_FILE_NOT_FOUND : current->createFileError;
    if (error != ERROR_SUCCESS) {
      ::SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    // openHandles_ rises on each open and falls on each closeHandle, so a test can check that
    // every open was closed.
    ++current->openHandles_;
    return kFile;
  }

  static BOOL WINAPI closeHandle(HANDLE handle) {
    if (handle != kFile) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(current->mutex_);
    --current->openHandles_;
    return TRUE;
  }

  static BOOL WINAPI cancelIoEx(HANDLE handle, LPOVERLAPPED o) {
    if (handle != kFile) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(current->mutex_);
    // Searches the pipes in key order and cancels only the first pending transfer that uses this
    // OVERLAPPED. That transfer completes as aborted with 0 bytes and leaves its queue.
    for (auto& [pipe, queue] : current->pending_) {
      auto it = std::find_if(queue.begin(), queue.end(), [o](const auto& p) { return p.overlapped == o; });
      if (it == queue.end()) continue;
      current->completeLocked(*it, ERROR_OPERATION_ABORTED, 0);
      queue.erase(it);
      return TRUE;
    }
    // An OVERLAPPED with no pending transfer, whether finished already or never started, is not
    // found, and nothing changes.
    return fail(ERROR_NOT_FOUND);
  }

  static BOOL WINAPI initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE usb) {
    if (file != kFile) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(current->mutex_);
    // A failure set up by the test comes before the count, so a failed initialize leaves
    // openInterfaces_ unchanged.
    if (current->initializeError != ERROR_SUCCESS) return fail(current->initializeError);
    ++current->openInterfaces_;
    *usb = kInterface;
    return TRUE;
  }

  static BOOL WINAPI free(WINUSB_INTERFACE_HANDLE usb) {
    if (usb != kInterface) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(current->mutex_);
    --current->openInterfaces_;
    return TRUE;
  }

  static BOOL WINAPI queryInterfaceSettings(WINUSB_INTERFACE_HANDLE usb, UCHAR alt, PUSB_INTERFACE_DESCRIPTOR d) {
    if (usb != kInterface) return fail(ERROR_INVALID_HANDLE);
    if (current->gone_) return fail(ERROR_BAD_COMMAND);
    // Only alternate setting 0 exists. The descriptor is zeroed, then given the USB interface
    // descriptor type, the vendor-specific class 0xFF, and one endpoint for each entry in `pipes`.
    if (alt != 0) return fail(ERROR_NO_MORE_ITEMS);
    *d = USB_INTERFACE_DESCRIPTOR{};
    d->bLength = sizeof *d;
    d->bDescriptorType = 4;
    d->bNumEndpoints = static_cast<UCHAR>(current->pipes.size());
    d->bInterfaceClass = 0xFF;
    return TRUE;
  }

  static BOOL WINAPI queryPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR alt, UCHAR index, PWINUSB_PIPE_INFORMATION info) {
    if (usb != kInterface) return fail(ERROR_INVALID_HANDLE);
    if (current->gone_) return fail(ERROR_BAD_COMMAND);
    // Pipe i answers with pipes[i]'s type and id. Every pipe reports a 1024-byte maximum packet.
    if (alt != 0 || index >= current->pipes.size()) return fail(ERROR_NO_MORE_ITEMS);
    info->PipeType = current->pipes[index].type;
    info->PipeId = current->pipes[index].id;
    info->MaximumPacketSize = 1024;
    info->Interval = 0;
    return TRUE;
  }

  static BOOL WINAPI writePipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR data, ULONG length, PULONG,
                               LPOVERLAPPED o) {
    if (usb != kInterface) return fail(ERROR_INVALID_HANDLE);
    // Reads and writes both go through start(); the count pointer is never written, so a
    // transfer's length comes only from getOverlappedResult.
    return current->start(pipe, false, data, length, o, nullptr);
  }

  static BOOL WINAPI readPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR data, ULONG length, PULONG,
                              LPOVERLAPPED o) {
    if (usb != kInterface) return fail(ERROR_INVALID_HANDLE);
    return current->start(pipe, true, data, length, o, nullptr);
  }

  static BOOL WINAPI controlTransfer(WINUSB_INTERFACE_HANDLE usb, WINUSB_SETUP_PACKET setup, PUCHAR data,
                                     ULONG length, PULONG, LPOVERLAPPED o) {
    if (usb != kInterface) return fail(ERROR_INVALID_HANDLE);
    // Control transfers always use pipe 0, and bit 7 of RequestType sets the direction.
    // RequestType 0xC0 becomes an IN transfer; 0x40 becomes an OUT transfer.
    return current->start(0, (setup.RequestType & 0x80) != 0, data, length, o, &setup);
  }

  static BOOL WINAPI abortPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe) {
    if (usb != kInterface) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(current->mutex_);
    if (current->gone_) return fail(ERROR_BAD_COMMAND);
    // The abort is counted, then each pending transfer on the pipe completes as aborted. Its
    // scripted outcomes stay queued for later transfers.
    ++current->aborts_[pipe];
    current->endPendingLocked(pipe, ERROR_OPERATION_ABORTED);
    return TRUE;
  }

  static BOOL WINAPI resetPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe) {
    if (usb != kInterface) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(current->mutex_);
    if (current->gone_) return fail(ERROR_BAD_COMMAND);
    // Only counted; pending transfers and scripts are left as they are.
    ++current->resets_[pipe];
    return TRUE;
  }

  static BOOL WINAPI getOverlappedResult(WINUSB_INTERFACE_HANDLE usb, LPOVERLAPPED o, LPDWORD moved, BOOL wait) {
    if (usb != kInterface) return fail(ERROR_INVALID_HANDLE);
    // It waits without the lock, so whoever completes the transfer can take the lock.
    // completeLocked stores the outcome before setting the event, so the lookup below finds it.
    if (wait) ::WaitForSingleObject(o->hEvent, INFINITE);
    std::lock_guard lock(current->mutex_);
    auto it = current->outcomes_.find(o);
    // With no outcome stored, the transfer is still running, which shows when `wait` is FALSE.
    if (it == current->outcomes_.end()) return fail(ERROR_IO_INCOMPLETE);
    const auto outcome = it->second;
    // Each outcome is collected once. A second call for the same OVERLAPPED reports
    // ERROR_IO_INCOMPLETE.
    current->outcomes_.erase(it);
    *moved = outcome.transferred;
    // The byte count is written even for a failed transfer, so a scripted error can still report
    // bytes moved.
    return outcome.error == ERROR_SUCCESS ? TRUE : fail(outcome.error);
  }
};

// Only one fake at a time: constructing a second one redirects every table call to it.
FakeWinUsbBoard::FakeWinUsbBoard() { current = this; }
FakeWinUsbBoard::~FakeWinUsbBoard() { current = nullptr; }

const platform::WinUsbApi& FakeWinUsbBoard::api() {
  // Built once. The functions find the fake through `current`, so this one table serves every
  // fake.
  static const platform::WinUsbApi table = [] {
    platform::WinUsbApi t;
    t.getClassDevs = &FakeCalls::getClassDevs;
    t.enumDeviceInfo = &FakeCalls::enumDeviceInfo;
    t.getDeviceInstanceId = &FakeCalls::getDeviceInstanceId;
    t.getDeviceRegistryProperty = &FakeCalls::getDeviceRegistryProperty;
    t.enumDeviceInterfaces = &FakeCalls::enumDeviceInterfaces;
    t.getDeviceInterfaceDetail = &FakeCalls::getDeviceInterfaceDetail;
    t.destroyDeviceInfoList = &FakeCalls::destroyDeviceInfoList;
    t.createFile = &FakeCalls::createFile;
    t.closeHandle = &FakeCalls::closeHandle;
    t.cancelIoEx = &FakeCalls::cancelIoEx;
    t.initialize = &FakeCalls::initialize;
    t.free = &FakeCalls::free;
    t.queryInterfaceSettings = &FakeCalls::queryInterfaceSettings;
    t.queryPipe = &FakeCalls::queryPipe;
    t.writePipe = &FakeCalls::writePipe;
    t.readPipe = &FakeCalls::readPipe;
    t.controlTransfer = &FakeCalls::controlTransfer;
    t.abortPipe = &FakeCalls::abortPipe;
    t.resetPipe = &FakeCalls::resetPipe;
    t.getOverlappedResult = &FakeCalls::getOverlappedResult;
    return t;
  }();
  return table;
}

BOOL FakeWinUsbBoard::start(UCHAR pipe, bool in, uint8_t* buffer, ULONG length, OVERLAPPED* o,
                            const WINUSB_SETUP_PACKET* setup) {
  std::vector<uint8_t> written;
  {
    std::lock_guard lock(mutex_);
    // A transfer without an OVERLAPPED is flagged for synchronousCallSeen() and fails before it is
    // recorded.
    if (!o) {
      synchronousCall_ = true;
      return fail(ERROR_INVALID_PARAMETER);
    }
    // After unplug(), new transfers fail and are not recorded.
    if (gone_) return fail(ERROR_BAD_COMMAND);
    SubmittedTransfer record{pipe, length, {}, setup ? *setup : WINUSB_SETUP_PACKET{}};
    // OUT bytes are copied at submission, so the record keeps what was written even if the
    // caller's buffer changes later.
    if (!in && buffer) record.bytes.assign(buffer, buffer + length);
    submitted_[pipe].push_back(record);
    // Pending from here: the event is cleared, as WinUSB does.
    ::ResetEvent(o->hEvent);
    Pending p{pipe, o, buffer, length, in};
    // A write with no outcome scripted on its pipe completes at once with its full length, and its
    // bytes are kept for onWrite.
    if (!in && scripts_[pipe].empty()) {
      completeLocked(p, ERROR_SUCCESS, length);
      written = std::move(record.bytes);
    } else {
      // Everything else waits in the pipe's queue. matchLocked completes it at once if an outcome
      // is already scripted.
      pending_[pipe].push_back(p);
      matchLocked(pipe);
    }
    // Wakes waitPending, which counts the queue again.
    changed_.notify_all();
  }
  // Called after the lock is released, so onWrite may call script(), which takes the same mutex.
  if (!in && onWrite && !written.empty()) onWrite(pipe, written);
  // The call reports ERROR_IO_PENDING even for a write that has already completed. The caller
  // learns the result only from the event and getOverlappedResult.
  return fail(ERROR_IO_PENDING);
}

void FakeWinUsbBoard::script(UCHAR pipe, ScriptedTransfer transfer) {
  std::lock_guard lock(mutex_);
  scripts_[pipe].push_back(std::move(transfer));
  // A new outcome may complete a transfer that is already waiting.
  matchLocked(pipe);
}

void FakeWinUsbBoard::matchLocked(UCHAR pipe) {
  auto& waiting = pending_[pipe];
  auto& scripts = scripts_[pipe];
  // Pairs the oldest waiting transfer with the oldest outcome until one queue is empty.
  while (!waiting.empty() && !scripts.empty()) {
    const Pending p = waiting.front();
    const ScriptedTransfer s = std::move(scripts.front());
    waiting.pop_front();
    scripts.pop_front();
    ULONG moved = 0;
    if (p.in) {
      // An IN transfer moves the smaller of the scripted data and the caller's length. 8 scripted
      // bytes into a 4-byte read move 4, and the other 4 are dropped.
      moved = static_cast<ULONG>(std::min<size_t>(s.data.size(), p.length));
      std::copy_n(s.data.begin(), moved, p.buffer);
    } else {
      // An OUT transfer moves the smaller of `accept` and its length. The default ~0UL takes
      // everything; accept 2 against a 6-byte write moves 2.
      moved = std::min(s.accept, p.length);
    }
    completeLocked(p, s.error, moved);
  }
}

void FakeWinUsbBoard::completeLocked(const Pending& p, DWORD error, ULONG transferred) {
  // The outcome is stored before the event is set, so a waiter woken by the event finds it.
  // Outcomes are keyed by OVERLAPPED, so one that has not been collected is replaced if the same
  // OVERLAPPED completes again.
  outcomes_[p.overlapped] = {error, transferred};
  ::SetEvent(p.overlapped->hEvent);
}

void FakeWinUsbBoard::endPendingLocked(UCHAR pipe, DWORD error) {
  // Each waiting transfer completes with `error` and 0 bytes, then the queue is emptied.
  for (const Pending& p : pending_[pipe]) completeLocked(p, error, 0);
  pending_[pipe].clear();
}

void FakeWinUsbBoard::unplug() {
  std::lock_guard lock(mutex_);
  gone_ = true;
  // Ends pending transfers on every pipe. Queued scripts stay, but no later transfer can start to
  // use them.
  for (auto& [pipe, queue] : pending_) endPendingLocked(pipe, ERROR_DEVICE_NOT_CONNECTED);
}

bool FakeWinUsbBoard::waitPending(UCHAR pipe, size_t count) {
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock each time start() notifies. The count is of transfers
  // still waiting, so one that matched a script at once is not counted.
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return pending_[pipe].size() >= count; });
}

const FakeDevice* FakeWinUsbBoard::deviceOfNode(DWORD node) const {
  // Reverses the numbering from kFirstNode: node 101 is devices[1]. Nodes below 100 or past the
  // list give null; checking the lower bound first keeps the unsigned subtraction from wrapping.
  return node >= kFirstNode && node - kFirstNode < devices.size() ? &devices[node - kFirstNode] : nullptr;
}

std::vector<SubmittedTransfer> FakeWinUsbBoard::submitted(UCHAR pipe) const {
  std::lock_guard lock(mutex_);
  auto it = submitted_.find(pipe);
  // Returns a copy; a pipe with no transfers gives an empty list.
  return it == submitted_.end() ? std::vector<SubmittedTransfer>{} : it->second;
}

// Each getter copies its field under the mutex, so the test thread can read it while another
// thread completes transfers.
std::vector<std::string> FakeWinUsbBoard::setupCalls() const { return locked(setupCalls_); }
DWORD FakeWinUsbBoard::classDevsFlags() const { return locked(classDevsFlags_); }
DWORD FakeWinUsbBoard::createFileFlags() const { return locked(createFileFlags_); }
int FakeWinUsbBoard::openHandles() const { return locked(openHandles_); }
int FakeWinUsbBoard::openInterfaces() const { return locked(openInterfaces_); }
bool FakeWinUsbBoard::synchronousCallSeen() const { return locked(synchronousCall_); }

int FakeWinUsbBoard::aborts(UCHAR pipe) const {
  std::lock_guard lock(mutex_);
  // find, unlike operator[], adds no entry, and a pipe never aborted reports 0.
  auto it = aborts_.find(pipe);
  return it == aborts_.end() ? 0 : it->second;
}

int FakeWinUsbBoard::resets(UCHAR pipe) const {
  std::lock_guard lock(mutex_);
  auto it = resets_.find(pipe);
  return it == resets_.end() ? 0 : it->second;
}

}  // namespace varlo::test
