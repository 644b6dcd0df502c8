#pragma once
// The link to one board: its device entry, the opened device with its three
// bulk pipes, and the request and response buffers of the command frames.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/pending_answers.h"
#include "platform/usb/usb_device.h"

namespace varlo {

enum LinkState : int32_t {
  kLinkClosed = 0,
  kLinkUnavailable = -1,
  kLinkNotReady = 1,
  kLinkReady = 2,
  kLinkRemoved = -2,
};

constexpr int32_t kHardwareType = 16;
constexpr uint8_t kPictureInPipe = 0x81;
constexpr uint8_t kResponseInPipe = 0x82;
constexpr uint8_t kCommandOutPipe = 0x02;
constexpr size_t kRequestBufferSize = 512;
constexpr size_t kResponseBufferSize = 1024;
// A board that sends nothing for this long is taken as not answering.
constexpr unsigned kResponseTimeoutMs = 10000;

// One present device beside its record.
struct DeviceEntry {
  std::u16string instanceKey;  // instance id, lower-cased, '\' replaced by '#'
  std::u16string location;     // USB location text, lower-cased (empty for none)
  std::u16string devicePath;   // interface path (empty: no interface found)
  std::string serial;          // the serial the board reports; empty when unknown
  int32_t recordIndex = 0;
  // The backend that found the device, which alone opens its path.
  platform::UsbBackend* backend = nullptr;
};

// A flag that another thread sets; a link is moved only while no other
// thread uses it, so moving copies the value.
struct LinkFlag {
  std::atomic<bool> set{false};
  LinkFlag() = default;
  LinkFlag(const LinkFlag& other) : set(other.set.load()) {}
  LinkFlag& operator=(const LinkFlag& other) {
    set = other.set.load();
    return *this;
  }
};

// The opened device (it stands for the device handle and its USB interface)
// and the command frame buffers. Empty while the board is closed.
struct BoardLink {
  std::unique_ptr<platform::UsbDevice> device;
  uint8_t pictureInPipe = 0;
  uint8_t responseInPipe = 0;
  uint8_t commandOutPipe = 0;
  // Command frames (grown only for frames that do not fit).
  std::vector<uint8_t> requestBuffer;
  std::vector<uint8_t> responseBuffer;
  // The answers of a step kickoff and a grab request, left for later calls.
  PendingAnswers answers;
  // Set when a response read failed or an answer did not fit its request:
  // what is left on the response pipe is dropped before the next request.
  bool responseStale = false;
  // Set when a transfer found the device gone (unplugged, or its board ended).
  bool deviceGone = false;
  // Set when the board is being closed from another thread: no request is
  // sent any more, so that a call of many exchanges (a load) ends at its
  // next one instead of running to its end. Cleared when the link is released.
  LinkFlag closing;
  // How long an answer or a control request is waited for (tests shorten it).
  unsigned responseTimeoutMs = kResponseTimeoutMs;

  // Notes what a transfer's outcome says of the device.
  void note(const platform::TransferResult& r) {
    if (r.error == ENODEV) deviceGone = true;
  }

  bool isOpen() const { return device != nullptr; }
};

// The outcome of opening a board's device.
enum class OpenOutcome { opened, noDevice, badPipes };

// Finds the board's three bulk pipes (first bulk IN: pictures, later bulk
// IN: responses, bulk OUT: requests). False when the interface cannot be
// read or the query of the last endpoint position failed.
bool queryPipes(platform::UsbDevice& device, BoardLink& link);

// Opens the device at the entry's path and checks its pipes; on success the
// link holds the device and its frame buffers. The error of a failed open
// is stored in *error. Prints the messages a failed opening prints.
OpenOutcome openBoardLink(const DeviceEntry* entry, BoardLink& link, int* error);
// Releases the device and the frame buffers.
void closeBoardLink(BoardLink& link);

// Result code that the platform's standard conversion makes of an error code.
uint32_t resultCodeFromError(int error);

}  // namespace varlo
