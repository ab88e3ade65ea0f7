// Control payloads through DeviceIoControl. The first byte picks the
// command (310, 320, or another code), the second the output buffer's
// length, the rest is the payload. Both buffers are heap blocks of exactly
// the lengths passed (none when empty), so a byte written or read past
// either is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"

using namespace vardex::fuzz;

namespace {

struct Command {
    int code;
    int outLength;
};

// Consumes the header bytes that choose the command.
Command ReadCommand(const std::uint8_t*& data, std::size_t& size) {
    Command command{310, 0};
    if (size == 0) return command;
    const std::uint8_t pick = data[0];
    ++data;
    --size;
    switch (pick % 4) {
        case 0: command.code = 310; break;
        case 1: command.code = 320; break;
        case 2:
            command.code = pick >> 2;  // small codes, 0 to 63
            break;
        default:
            if (size >= 4) {
                std::int32_t code;
                std::memcpy(&code, data, sizeof code);
                data += sizeof code;
                size -= sizeof code;
                command.code = code;
            }
            break;
    }
    if (size > 0) {
        command.outLength = data[0] % 16;
        ++data;
        --size;
    }
    return command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Command command = ReadCommand(data, size);
    const std::vector<std::uint8_t> payload(data, data + size);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(command.outLength));

    const FuzzHost host;
    FuzzDevice device(host);
    const auto ioctls = [&host] {
        return host.observer->Count<vardex::testing::DeviceIoControl>();
    };
    int outReturned = -7;
    const int result = device.DeviceIoControl(
        command.code, payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()),
        out.empty() ? nullptr : out.data(), command.outLength, outReturned);

    if (command.code == 310 || command.code == 320) {
        Expect(result == -1 || ioctls() == 1, "an accepted payload reaches the host once");
        Expect(result != -1 || ioctls() == 0, "a refused payload does not reach the host");
        Expect(outReturned == -7, "payload commands leave outReturned alone");
        if (command.code == 320) Expect(device.pollBusy_ == 320, "command 320 holds polling");
    } else {
        Expect(ioctls() == 1, "other codes reach the host once");
        const int reported = host.observer->Last<vardex::testing::DeviceIoControl>()->outReturned;
        if (command.outLength >= 4) {
            std::int32_t state;
            std::memcpy(&state, out.data(), sizeof state);
            Expect(state == -1 && reported == 4, "the control state is reported in 4 bytes");
        } else {
            Expect(reported == 0, "no room for the control state: nothing reported");
        }
    }
    return 0;
}
