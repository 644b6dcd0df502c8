// The WinUSB backend against a fake board behind its function table:
// enumeration through SetupAPI, opening, pipes, transfers with their errors
// and time limits, aborts, a board that goes away, and the read queue.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "fake_winusb_board.h"
#include "platform/usb/windows/winusb_backend.h"

namespace varlo {
namespace {

using platform::kWaitForever;
using platform::PipeInfo;
using platform::PipeType;
using platform::TransferResult;
using platform::UsbDevice;
using test::FakeWinUsbBoard;
using test::ScriptedTransfer;
using Bytes = std::vector<uint8_t>;

const std::wstring kClass = L"{4d3e71de-e163-48b9-8867-820b3111459c}";
// The same path as SetupAPI reports it, in upper case; kOpenPathA below is its lower-cased form,
// which enumerate returns and open accepts.
const std::wstring kPathA = L"\\\\?\\USB#VID_0525&PID_0021#ABC123#" + kClass;
const std::u16string kOpenPathA = u"\\\\?\\usb#vid_0525&pid_0021#abc123#{4d3e71de-e163-48b9-8867-820b3111459c}";

// Copies code unit by code unit; wchar_t is 16 bits on Windows, so the text is unchanged.
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// Each test gets a fresh fake board that the backend reaches through the fake's function table.
// SetUp lists one device as {instance id, location, interface path}. TearDown checks that no call
// was made without an overlapped structure.
class WinUsbBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.devices = {{L"USB\\VID_0525&PID_0021\\ABC123", L"Port_#0002.Hub_#0001", kPathA}};
  }
  // Every transfer the backend starts is overlapped, so that it can be ended.
  void TearDown() override { EXPECT_FALSE(board.synchronousCallSeen()); }

  // Opens kOpenPathA and expects no error; a failed open returns a null device, which callers stop
  // on with ASSERT_TRUE.
  std::unique_ptr<UsbDevice> openBoard() {
    platform::OpenResult opened = backend.open(kOpenPathA);
    EXPECT_EQ(opened.error, 0);
    return std::move(opened.device);
  }

  FakeWinUsbBoard board;
  // Declared after `board`, so the board is built first and outlives the backend.
  platform::WinUsbBackend backend{&FakeWinUsbBoard::api()};
};

TEST_F(WinUsbBackendTest, EnumerationGivesIdsLocationsLowerCasedPathsAndSerials) {
  board.devices = {
      {L"USB\\VID_0525&PID_0021\\ABC123", L"Port_#0002.Hub_#0001", kPathA},
      // No serial string: Windows makes the last part up from the port.
      {L"USB\\VID_0525&PID_0021\\5&1A2B3C4&0&3", L"Port_#0003.Hub_#0001",
       L"\\\\?\\USB#VID_0525&PID_0021#5&1A2B3C4&0&3#" + kClass},
      {L"USB\\VID_0525&PID_0021\\NOPATH", L"Port_#0004.Hub_#0001", L""},
      {L"USB\\VID_0525&PID_0021\\XY9", L"", L"\\\\?\\USB#VID_0525&PID_0021#XY9#" + kClass},
  };
  std::vector<platform::PresentDevice> found;
  backend.enumerate(found);

  // Every device is listed, also the ones without a path or a location.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].instanceId, u"USB\\VID_0525&PID_0021\\ABC123");
  EXPECT_EQ(found[0].location, u"Port_#0002.Hub_#0001");
  EXPECT_EQ(found[0].interfacePath, kOpenPathA);
  // The serial is the last part of the instance id. A Windows-made part containing '&', as in the
  // second device, gives an empty serial.
  EXPECT_EQ(found[0].serial, "ABC123");
  EXPECT_EQ(found[1].interfacePath, u"\\\\?\\usb#vid_0525&pid_0021#5&1a2b3c4&0&3#" + u16(kClass));
  EXPECT_EQ(found[1].serial, "");
  EXPECT_EQ(found[2].interfacePath, u"");  // listed, but it cannot be opened
  EXPECT_EQ(found[2].serial, "NOPATH");
  EXPECT_EQ(found[3].location, u"");
  EXPECT_EQ(found[3].interfacePath, u"\\\\?\\usb#vid_0525&pid_0021#xy9#" + u16(kClass));

  // Only present devices, looked up by interface class.
  EXPECT_EQ(board.classDevsFlags(), static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  // Each interface: the size first (no buffer), then the detail; the set is
  // destroyed once.
  const std::vector<std::string> calls{"set", "size", "detail", "size", "detail", "size", "detail", "destroy"};
  // Only three size/detail pairs for four devices: the device with an empty path has no interface
  // detail to fetch.
  EXPECT_EQ(board.setupCalls(), calls);
}

TEST_F(WinUsbBackendTest, LocationTextsUpTo129CharactersAreKept) {
  // 260 bytes hold 129 characters and the terminator; a longer text is not
  // delivered and the location stays empty.
  const std::wstring longest(129, L'L');
  board.devices = {{L"USB\\VID_0525&PID_0021\\A1", longest, kPathA},
                   {L"USB\\VID_0525&PID_0021\\A2", longest + L"M", L""}};
  std::vector<platform::PresentDevice> found;
  backend.enumerate(found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].location, u16(longest));
  // The too-long location is dropped, but the device itself is still listed.
  EXPECT_EQ(found[1].location, u"");
}

TEST_F(WinUsbBackendTest, NothingIsListedWithoutDevicesOrWhenSetupApiFails) {
  struct Case {
    const char* name;
    bool noDevices;
    bool classDevsFails;
    DWORD detailSizeError;
    std::vector<std::string> calls;
  };
  // An empty set is still destroyed. A failed set creation leaves nothing to destroy. A size query
  // failing with anything other than ERROR_INSUFFICIENT_BUFFER stops the enumeration, and the set
  // is destroyed.
  const Case cases[] = {
      {"empty set", true, false, ERROR_INSUFFICIENT_BUFFER, {"set", "destroy"}},
      {"no device set", false, true, ERROR_INSUFFICIENT_BUFFER, {"set"}},
      {"size query fails", false, false, ERROR_INVALID_PARAMETER, {"set", "size", "destroy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinUsbBoard fake;
    // Each case sets up its own fake with a fresh call log, copying the fixture's device list
    // unless the set is meant to be empty.
    if (!c.noDevices) fake.devices = board.devices;
    fake.classDevsFails = c.classDevsFails;
    fake.detailSizeError = c.detailSizeError;
    std::vector<platform::PresentDevice> found;
    backend.enumerate(found);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(fake.setupCalls(), c.calls);
  }
}

TEST(WinUsbMissingTest, WithoutWinUsbNothingIsListedOrOpened) {
  // A library that cannot be loaded gives no function table. A backend built with a null table
  // lists nothing, opens with ENOENT and has no hotplug source.
  EXPECT_FALSE(platform::loadWinUsbApi(L"varlo-no-such-winusb.dll").has_value());
  platform::WinUsbBackend backend(nullptr);
  std::vector<platform::PresentDevice> found;
  backend.enumerate(found);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(backend.open(kOpenPathA).error, ENOENT);
  EXPECT_EQ(backend.makeHotplugSource(), nullptr);
}

TEST_F(WinUsbBackendTest, OpeningHoldsAnOverlappedHandleAndClosingReleasesIt) {
  {
    std::unique_ptr<UsbDevice> device = openBoard();
    ASSERT_TRUE(device);
    EXPECT_EQ(board.openHandles(), 1);
    EXPECT_EQ(board.openInterfaces(), 1);
    // Overlapped opening lets every transfer wait with a time limit and be cancelled.
    EXPECT_TRUE(board.createFileFlags() & FILE_FLAG_OVERLAPPED);
  }
  // Destroying the device releases both the file handle and the WinUSB interface.
  EXPECT_EQ(board.openHandles(), 0);
  EXPECT_EQ(board.openInterfaces(), 0);
}

TEST_F(WinUsbBackendTest, OpenFailuresAreReportedAsTheLibrarysReasons) {
  struct Case {
    const char* name;
    DWORD createFileError;
    DWORD initializeError;
    std::u16string path;
    int error;
  };
  // Access denied and sharing violations give EBUSY. A path that matches no device, or an empty
  // one, gives ENOENT. Failures inside WinUsb_Initialize map to ENODEV or ENOMEM.
  const Case cases[] = {
      {"held by another program", ERROR_ACCESS_DENIED, ERROR_SUCCESS, kOpenPathA, EBUSY},
      {"sharing violation", ERROR_SHARING_VIOLATION, ERROR_SUCCESS, kOpenPathA, EBUSY},
      {"no such device", ERROR_SUCCESS, ERROR_SUCCESS, u"\\\\?\\usb#vid_0525&pid_0021#other#" + u16(kClass), ENOENT},
      {"empty path", ERROR_SUCCESS, ERROR_SUCCESS, u"", ENOENT},
      {"gone before WinUSB took it", ERROR_SUCCESS, ERROR_DEVICE_NOT_CONNECTED, kOpenPathA, ENODEV},
      {"WinUSB out of memory", ERROR_SUCCESS, ERROR_NOT_ENOUGH_MEMORY, kOpenPathA, ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board.createFileError = c.createFileError;
    board.initializeError = c.initializeError;
    platform::OpenResult opened = backend.open(c.path);
    EXPECT_FALSE(opened.device);
    EXPECT_EQ(opened.error, c.error);
    EXPECT_EQ(board.openHandles(), 0);  // a failed WinUsb_Initialize closes the file
  }
}

TEST_F(WinUsbBackendTest, EndpointCountAndPipesOfAlternateSettingZero) {
  std::unique_ptr<UsbDevice> device = openBoard();
  ASSERT_TRUE(device);
  // Pipes are addressed by position 0 to endpointCount()-1; position 3 is one beyond the end and
  // fails.
  EXPECT_EQ(device->endpointCount(), 3);
  const uint8_t ids[] = {0x81, 0x82, 0x02};  // the board's descriptor order
  for (uint8_t position = 0; position < 3; ++position) {
    PipeInfo pipe;
    ASSERT_TRUE(device->queryPipe(position, pipe));
    EXPECT_EQ(pipe.type, PipeType::Bulk);
    EXPECT_EQ(pipe.pipeId, ids[position]);
  }
  PipeInfo beyond;
  EXPECT_FALSE(device->queryPipe(3, beyond));
}

TEST_F(WinUsbBackendTest, WritesReadsAndControlTransfersMoveTheExactBytes) {
  std::unique_ptr<UsbDevice> device = openBoard();
  ASSERT_TRUE(device);

  const Bytes request{0x55, 0x10, 0x00, 0x02, 0xAB, 0xCD};
  TransferResult w = device->writePipe(0x02, request.data(), uint32_t(request.size()));
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.transferred, request.size());
  // The fake records each transfer it was given, with its bytes, per pipe.
  ASSERT_EQ(board.submitted(0x02).size(), 1u);
  EXPECT_EQ(board.submitted(0x02)[0].bytes, request);

  // Queues an answer on pipe 0x82 for the next read there; pipe 0 stands for the control endpoint.
  board.script(0x82, {{0xAA, 0x01, 0x02}});
  uint8_t answer[64] = {};
  TransferResult r = device->readPipe(0x82, answer, sizeof answer);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 3u);  // a short read is a success with its count
  EXPECT_EQ(Bytes(answer, answer + 3), (Bytes{0xAA, 0x01, 0x02}));
  // The read asks for the whole 64-byte buffer, not for the length of the answer.
  EXPECT_EQ(board.submitted(0x82)[0].length, sizeof answer);

  // A host-to-device request carries its data; a device-to-host one gets it.
  uint8_t out[2] = {0x12, 0x34};
  // The setup is {RequestType, Request, Value, Index, Length}; the top bit of RequestType gives
  // the direction, clear in 0x40 and set in 0xC0.
  EXPECT_TRUE(device->controlTransfer({0x40, 0xB1, 0x0102, 0x0304, 2}, out).ok());
  board.script(0, {{0x9A, 0xBC, 0xDE, 0xF0}});
  uint8_t in[4] = {};
  TransferResult c = device->controlTransfer({0xC0, 0xB2, 0x0005, 0x0006, 4}, in);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.transferred, 4u);
  EXPECT_EQ(Bytes(in, in + 4), (Bytes{0x9A, 0xBC, 0xDE, 0xF0}));
  const auto control = board.submitted(0);
  ASSERT_EQ(control.size(), 2u);
  EXPECT_EQ(control[0].bytes, (Bytes{0x12, 0x34}));
  EXPECT_EQ(control[0].setup.RequestType, 0x40);
  EXPECT_EQ(control[0].setup.Request, 0xB1);
  EXPECT_EQ(control[0].setup.Value, 0x0102);
  EXPECT_EQ(control[0].setup.Index, 0x0304);
  EXPECT_EQ(control[0].setup.Length, 2);
  EXPECT_EQ(control[1].setup.RequestType, 0xC0);
  EXPECT_EQ(control[1].length, 4u);

  // A write the board takes only in part reports the part.
  board.script(0x02, {{}, ERROR_SUCCESS, 4});
  TransferResult shortWrite = device->writePipe(0x02, request.data(), uint32_t(request.size()));
  EXPECT_TRUE(shortWrite.ok());
  EXPECT_EQ(shortWrite.transferred, 4u);
}

TEST_F(WinUsbBackendTest, FailedTransfersGiveTheLibrarysErrorValues) {
  struct Case {
    const char* name;
    DWORD windowsError;
    int error;
  };
  // Three different Windows codes all mean the board is gone (ENODEV); any code not listed gives
  // EIO.
  const Case cases[] = {
      {"stall", ERROR_GEN_FAILURE, EPIPE},
      {"USB stack time-out", ERROR_SEM_TIMEOUT, ETIMEDOUT},
      {"aborted", ERROR_OPERATION_ABORTED, ECANCELED},
      {"device not connected", ERROR_DEVICE_NOT_CONNECTED, ENODEV},
      {"bad command", ERROR_BAD_COMMAND, ENODEV},
      {"file gone", ERROR_FILE_NOT_FOUND, ENODEV},
      {"out of memory", ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
      {"other", ERROR_CRC, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[16] = {};
    // A device per transfer: after ENODEV a device starts no transfer at all.
    std::unique_ptr<UsbDevice> reader = openBoard();
    ASSERT_TRUE(reader);
    // The scripted answer carries only a Windows error, so the read fails with the mapped value.
    board.script(0x82, {{}, c.windowsError});
    EXPECT_EQ(reader->readPipe(0x82, buffer, sizeof buffer).error, c.error);
    std::unique_ptr<UsbDevice> writer = openBoard();
    ASSERT_TRUE(writer);
    board.script(0x02, {{}, c.windowsError});
    EXPECT_EQ(writer->writePipe(0x02, buffer, sizeof buffer).error, c.error);
  }
}

TEST_F(WinUsbBackendTest, ATimeLimitEndsTheTransferWithETIMEDOUT) {
  std::unique_ptr<UsbDevice> device = openBoard();
  ASSERT_TRUE(device);
  uint8_t buffer[16];
  const auto before = std::chrono::steady_clock::now();
  // Nothing is scripted, so the read can only end by its 100 ms limit.
  EXPECT_EQ(device->readPipe(0x82, buffer, sizeof buffer, 100).error, ETIMEDOUT);
  // 90 ms rather than 100 leaves slack for coarse timers while still showing that the read waited.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));
  EXPECT_EQ(device->controlTransfer({0xC0, 0xB2, 0, 0, 4}, buffer, 50).error, ETIMEDOUT);

  // Only the late transfer is cancelled: the pipe is not aborted.
  EXPECT_EQ(board.aborts(0x82), 0);

  // The timed-out read is gone: the next one gets the next answer.
  board.script(0x82, {{0x42}});
  // The answer is already scripted, so the 1000 ms limit is not reached.
  TransferResult r = device->readPipe(0x82, buffer, sizeof buffer, 1000);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 1u);
  EXPECT_EQ(buffer[0], 0x42);

  // kWaitForever: no limit, the read waits for the board.
  auto late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    board.script(0x82, {{0x43, 0x44}});
  });
  r = device->readPipe(0x82, buffer, sizeof buffer, kWaitForever);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 2u);
}

TEST_F(WinUsbBackendTest, WithoutCancelIoExATimeLimitAbortsThePipe) {
  // A table with cancelIoEx set to null.
  platform::WinUsbApi withoutCancel = FakeWinUsbBoard::api();  // as before Windows Vista
  withoutCancel.cancelIoEx = nullptr;
  platform::WinUsbBackend oldSystem(&withoutCancel);
  std::unique_ptr<UsbDevice> device = oldSystem.open(kOpenPathA).device;
  ASSERT_TRUE(device);
  uint8_t buffer[16];
  EXPECT_EQ(device->readPipe(0x82, buffer, sizeof buffer, 50).error, ETIMEDOUT);
  // Without CancelIoEx the late read is ended by aborting its whole pipe, counted once.
  EXPECT_EQ(board.aborts(0x82), 1);
}

TEST_F(WinUsbBackendTest, AbortPipeEndsABlockedReadWithECANCELED) {
  std::unique_ptr<UsbDevice> device = openBoard();
  ASSERT_TRUE(device);
  auto read = std::async(std::launch::async, [&] {
    uint8_t buffer[16];
    return device->readPipe(0x81, buffer, sizeof buffer);
  });
  // Waits until the fake holds the read as pending, so the abort hits a transfer in flight rather
  // than arriving before one starts.
  ASSERT_TRUE(board.waitPending(0x81, 1));
  EXPECT_TRUE(device->abortPipe(0x81));
  // The five-second bound turns a read that is never ended into a failure instead of a hang.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(read.get().error, ECANCELED);
  EXPECT_EQ(board.aborts(0x81), 1);
}

TEST_F(WinUsbBackendTest, ABoardThatGoesAwayGivesENODEVOnEveryCallAfter) {
  std::unique_ptr<UsbDevice> device = openBoard();
  ASSERT_TRUE(device);
  // Opened before the unplug so that its behaviour afterwards can be checked.
  std::unique_ptr<platform::ReadQueue> queue = device->openReadQueue(0x81, 2);
  ASSERT_TRUE(queue);
  auto read = std::async(std::launch::async, [&] {
    uint8_t buffer[16];
    return device->readPipe(0x82, buffer, sizeof buffer);
  });
  ASSERT_TRUE(board.waitPending(0x82, 1));
  // Ends the pending read on 0x82 with a device-gone error.
  board.unplug();
  EXPECT_EQ(read.get().error, ENODEV);

  uint8_t buffer[16] = {};
  EXPECT_EQ(device->writePipe(0x02, buffer, sizeof buffer).error, ENODEV);
  EXPECT_EQ(device->readPipe(0x82, buffer, sizeof buffer, 100).error, ENODEV);
  EXPECT_EQ(device->controlTransfer({0x40, 1, 0, 0, 0}, nullptr).error, ENODEV);
  // Queries report the loss as -1 or false rather than an error code.
  EXPECT_EQ(device->endpointCount(), -1);
  PipeInfo pipe;
  EXPECT_FALSE(device->queryPipe(0, pipe));
  EXPECT_FALSE(device->abortPipe(0x81));
  EXPECT_EQ(queue->submit(buffer, sizeof buffer), ENODEV);
  EXPECT_EQ(queue->pending(), 0u);
  // Once unplugged, the path no longer opens: ENOENT.
  EXPECT_EQ(backend.open(kOpenPathA).error, ENOENT);
}

TEST_F(WinUsbBackendTest, TheReadQueueKeepsReadsInFlightAndReapsThemInOrder) {
  std::unique_ptr<UsbDevice> device = openBoard();
  ASSERT_TRUE(device);
  std::unique_ptr<platform::ReadQueue> queue = device->openReadQueue(0x81, 4);
  ASSERT_TRUE(queue);
  // Lengths of the caller's own choosing, each asked for exactly.
  const uint32_t lengths[] = {8, 8, 5, 8};
  uint8_t buffers[4][8] = {};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(queue->submit(buffers[i], lengths[i]), 0);
  EXPECT_EQ(queue->pending(), 4u);
  // Four reads fill a queue of depth 4; a fifth is refused with EBUSY and never reaches the board.
  EXPECT_EQ(queue->submit(buffers[0], 8), EBUSY);  // full: nothing more is asked
  ASSERT_TRUE(board.waitPending(0x81, 4));
  const auto asked = board.submitted(0x81);
  ASSERT_EQ(asked.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(asked[i].length, lengths[i]);

  // Answers are scripted in order and consumed by the reads in submission order: 8 bytes, a short
  // 3, a stall, then 8 bytes again.
  board.script(0x81, {{1, 1, 1, 1, 1, 1, 1, 1}});
  board.script(0x81, {{2, 2, 2}});  // short
  board.script(0x81, {{}, ERROR_GEN_FAILURE});
  board.script(0x81, {{4, 4, 4, 4, 4, 4, 4, 4}});

  TransferResult r = queue->waitOldest();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 8u);
  EXPECT_EQ(buffers[0][7], 1);
  r = queue->waitOldest();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 3u);
  // Only 3 bytes were written, so the fourth keeps its initial 0.
  EXPECT_EQ(Bytes(buffers[1], buffers[1] + 4), (Bytes{2, 2, 2, 0}));
  EXPECT_EQ(queue->waitOldest().error, EPIPE);  // an error in the middle, then the stream goes on
  r = queue->waitOldest();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(buffers[3][0], 4);
  EXPECT_EQ(queue->pending(), 0u);
  // With nothing pending, waitOldest has nothing to wait for and gives EINVAL.
  EXPECT_EQ(queue->waitOldest().error, EINVAL);

  // Slots are used again; a queue dropped with reads in flight aborts them.
  ASSERT_EQ(queue->submit(buffers[0], 8), 0);
  ASSERT_EQ(queue->submit(buffers[1], 8), 0);
  // Dropping the queue with two reads in flight aborts pipe 0x81 once.
  queue.reset();
  EXPECT_EQ(board.aborts(0x81), 1);
}

}  // namespace
}  // namespace varlo
