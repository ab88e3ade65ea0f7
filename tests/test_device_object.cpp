// The device object: defaults, ownership of the Modbus context, and the
// virtual slot order the host calls it through.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <modbus.h>

#include "device/vardex306m_3.h"
#include "tests/support/device_probe.h"
#include "tests/support/modbus_call_counter.h"

namespace {

using vardex::testing::ClearModbusReleaseCalls;
using vardex::testing::DeviceProbe;
using vardex::testing::ModbusReleaseCalls;

// A device fresh from its constructor, before any Init or InitSetting, must already hold these
// values, since the host may call into it in that state.
TEST(device_object, new_device_holds_its_defaults) {
    const DeviceProbe device;
    EXPECT_EQ(device.DeviceType(), "vardex306m_3");
    EXPECT_EQ(device.unitId_, 1);
    EXPECT_EQ(device.Settings().b_mode_, 1);
    EXPECT_EQ(device.controlState_, -1);
    EXPECT_EQ(device.pollBusy_, 0);
    EXPECT_FALSE(device.dataReady_);
    EXPECT_TRUE(device.lastUpdate_.is_not_a_date_time());
    EXPECT_TRUE(device.peerAddress_.empty());
    EXPECT_TRUE(device.ValuesForTests().isNull());
    EXPECT_TRUE(device.Settings().signalIdMap_.empty());
    EXPECT_TRUE(device.Settings().signalNameMap_.empty());
    EXPECT_TRUE(device.Settings().alarmSignalIdMap_.empty());
    EXPECT_TRUE(device.Settings().upThresholdMap_.empty());
    EXPECT_TRUE(device.Settings().up2ThresholdMap_.empty());
    EXPECT_TRUE(device.Settings().lowThresholdMap_.empty());
    EXPECT_TRUE(device.Settings().low2ThresholdMap_.empty());
    EXPECT_TRUE(device.Settings().aiSignalMap_.empty());
    // The record is copied out whole; with its size pinned at 3601 bytes, the memcmp below covers
    // every byte of it, so no field of a new record may start nonzero.
    const vardex306m_3_Data_t record = device.RecordForTests();
    ASSERT_EQ(sizeof record, 3601u);
    const std::vector<unsigned char> zeros(3601, 0);
    EXPECT_EQ(std::memcmp(&record, zeros.data(), zeros.size()), 0);
}

// A null buffer with length 0, negative id and length, and a real four-byte buffer all give 1, so
// the result cannot depend on any argument.
TEST(device_object, process_data_ignores_its_arguments) {
    DeviceProbe device;
    unsigned char buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(device.process_data(0, nullptr, 0), 1);
    EXPECT_EQ(device.process_data(-1, buffer, -5), 1);
    EXPECT_EQ(device.process_data(7, buffer, 4), 1);
}

// The index of a virtual function's slot, from the Itanium C++ ABI encoding
// of a pointer to member function (with ARM's variant of it).
template <typename MemberFunction>
long SlotOf(MemberFunction f) {
    // The two words of an Itanium pointer to member function: a function pointer or vtable offset,
    // and the this-adjustment.
    struct Encoded {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    // Any ABI that lays member pointers out otherwise fails to build here rather than yielding
    // slots read from the wrong bytes.
    static_assert(sizeof(MemberFunction) == sizeof(Encoded), "Itanium member pointers");
    Encoded e;
    // The bytes are copied rather than cast, so the member pointer is read as two plain words
    // without type punning.
    std::memcpy(&e, &f, sizeof e);
#if defined(__arm__) || defined(__aarch64__)
    // On ARM a virtual function is marked by the low bit of adj, and ptr holds the plain vtable
    // offset in bytes: for slot 3 on a 64-bit target, ptr is 24 and 24 / 8 gives 3.
    if ((e.adj & 1) == 0) return -1;
    return static_cast<long>(e.ptr / sizeof(void*));
#else
    // Elsewhere ptr holds 1 plus the vtable offset, and its odd value marks a virtual function:
    // slot 3 on a 64-bit target is stored as 25, and (25 - 1) / 8 gives 3. An even ptr is a plain
    // function address, so -1 is returned and no expected slot can match it.
    if ((e.ptr & 1) == 0) return -1;
    return static_cast<long>((e.ptr - 1) / sizeof(void*));
#endif
}

// Overloads are chosen with static_cast so each pointer names exactly one declaration; a function
// that lost its virtual or moved in the class gives -1 or another index.
TEST(device_object, virtual_operations_keep_the_host_slot_order) {
    using D = vardex306m_3;
    using Buffers = std::vector<boost::asio::const_buffer>;
    // Slots 8 and 9 are the complete and deleting destructors.
    const struct {
        const char* name;
        long slot;
        long expected;
    } cases[] = {
        {"Get_Value", SlotOf(&D::Get_Value), 0},
        {"LoadFromCache(string)",
         SlotOf(static_cast<int (D::*)(const std::string&)>(&D::LoadFromCache)), 1},
        {"LoadFromCache(bytes)",
         SlotOf(static_cast<int (D::*)(const unsigned char*, int)>(&D::LoadFromCache)), 2},
        {"DataId", SlotOf(&D::DataId), 3},
        {"DeviceType", SlotOf(&D::DeviceType), 4},
        {"DeviceIoControl", SlotOf(&D::DeviceIoControl), 5},
        {"RoundDone", SlotOf(&D::RoundDone), 6},
        {"UseControllerDb", SlotOf(&D::UseControllerDb), 7},
        {"Reset", SlotOf(&D::Reset), 10},
        {"InitV", SlotOf(&D::InitV), 11},
        {"Init", SlotOf(&D::Init), 12},
        {"InitSetting", SlotOf(&D::InitSetting), 13},
        {"IsSupportDevice", SlotOf(&D::IsSupportDevice), 14},
        {"GetChildVDevice", SlotOf(&D::GetChildVDevice), 15},
        {"GetAllChildVDevices", SlotOf(&D::GetAllChildVDevices), 16},
        {"SendSP", SlotOf(&D::SendSP), 17},
        {"SendDelayData", SlotOf(&D::SendDelayData), 18},
        {"SendDoData", SlotOf(&D::SendDoData), 19},
        {"ReadDi", SlotOf(&D::ReadDi), 20},
        {"ReadAi", SlotOf(&D::ReadAi), 21},
        {"Get_SP_Value", SlotOf(&D::Get_SP_Value), 22},
        {"process", SlotOf(&D::process), 23},
        {"process_data", SlotOf(&D::process_data), 24},
        {"OnConnected", SlotOf(&D::OnConnected), 25},
        {"RefreshStatus", SlotOf(&D::RefreshStatus), 26},
        {"StartSocket", SlotOf(&D::StartSocket), 27},
        {"CloseSocket", SlotOf(&D::CloseSocket), 28},
        {"SendSocketData(bytes)",
         SlotOf(static_cast<int (D::*)(const unsigned char*, unsigned)>(&D::SendSocketData)), 29},
        {"SendSocketData(socket, bytes)",
         SlotOf(static_cast<int (D::*)(int, const unsigned char*, unsigned)>(&D::SendSocketData)),
         30},
        {"SendSocketData(buffers)",
         SlotOf(static_cast<int (D::*)(const Buffers&)>(&D::SendSocketData)), 31},
        {"SendSocketData(socket, buffers)",
         SlotOf(static_cast<int (D::*)(int, const Buffers&)>(&D::SendSocketData)), 32},
        {"RunCheckThreshold", SlotOf(&D::RunCheckThreshold), 33},
        {"GenJsonData", SlotOf(&D::GenJsonData), 34},
    };
    // Each mismatch is reported under the function's name, so every moved slot shows up in one
    // run.
    for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

}  // namespace
