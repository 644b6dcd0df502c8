// The virtual board's side of the link: what a board model does with the
// bytes written on its command pipe, the reads of its IN pipes, the control
// requests, and the packet lists of the link's queue requests.
//
// Input: a series of operations, each an operation byte and its arguments.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <vector>

#include "board/command_protocol.h"
#include "fuzz_check.h"
#include "sim/board_model.h"
#include "sim/board_server.h"

using namespace varlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  sim::BoardModel model({"F0", "bus_001.port_1"});
  std::vector<uint8_t> out;
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {  // raw bytes on the command pipe
        const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 600));
        uint32_t written = 0;
        FUZZ_CHECK(model.hostWrite(kCommandOutPipe, bytes.data(), bytes.size(), written) == 0);
        FUZZ_CHECK(written == bytes.size());
        break;
      }
      case 1: {  // a whole frame of any code and payload
        const uint8_t code = input.ConsumeBool() ? kBoardCommand : input.ConsumeIntegral<uint8_t>();
        const std::vector<uint8_t> payload = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
        std::vector<uint8_t> frame;
        buildFrame(code, payload.data(), static_cast<uint16_t>(payload.size()), frame);
        uint32_t written = 0;
        FUZZ_CHECK(model.hostWrite(kCommandOutPipe, frame.data(), frame.size(), written) == 0);
        break;
      }
      case 2: {  // a read of the response or the picture pipe
        const uint8_t pipe = input.ConsumeBool() ? kResponseInPipe : kPictureInPipe;
        const uint32_t maxBytes = input.ConsumeIntegralInRange<uint32_t>(0, 1u << 20);
        const int error = model.takeIn(pipe, maxBytes, out, sim::LinkClock::now());
        FUZZ_CHECK(out.size() <= maxBytes);
        FUZZ_CHECK(error == 0 || error == EAGAIN || error == EOVERFLOW);
        break;
      }
      case 3: {  // a control request with its data
        std::array<uint8_t, 8> setup{};
        for (uint8_t& b : setup) b = input.ConsumeIntegral<uint8_t>();
        const std::vector<uint8_t> dataOut = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
        (void)model.control(setup.data(), dataOut.data(), dataOut.size(), out);
        break;
      }
      case 4: {  // a queue request's packet list
        const std::vector<uint8_t> payload = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
        if (auto packets = sim::decodePacketList(payload)) {
          size_t total = 0;
          for (const auto& p : *packets) total += 2 + p.size();
          FUZZ_CHECK(total == payload.size());
          if (input.ConsumeBool())
            model.queueRawAnswer(std::move(*packets));
          else
            model.queueInData(kResponseInPipe, std::move(*packets));
        }
        break;
      }
      default: {  // the pipes a DESCRIBE answer names
        const std::string pipes = input.ConsumeRandomLengthString(40);
        (void)model.setPipes(pipes);
        (void)model.describe();
        break;
      }
    }
  }
  return 0;
}
