// The record is a stored format: offsets, widths and byte order are binding.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "device/record_registers.h"
#include "device/register_map.h"
#include "device/vardex306m_3_data.h"

namespace {

using namespace vardex;

TEST(record_layout, registers_sit_at_their_offsets) {
    const struct {
        std::uint16_t reg;
        std::size_t offset;
    } cases[] = {
        {1682, 4}, {1695, 30}, {1725, 90}, {1802, 244}, {1909, 458}, {2692, 2024},
        {2693, 2026}, {2887, 2414}, {2889, 2418}, {3085, 2810}, {3281, 3202}, {3476, 3592},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg);
        EXPECT_EQ(RecordOffset(c.reg), c.offset);
    }
    EXPECT_EQ(kStampOffset, 3594u);
    EXPECT_EQ(kStampSize, 7u);
    EXPECT_EQ(kRecordSize, 3601u);
    EXPECT_EQ(offsetof(vardex306m_3_Data_t, airConditioner[3]), 3202u);
}

TEST(record_layout, register_values_are_stored_little_endian) {
    vardex306m_3_Data_t record{};
    const std::uint16_t value = 258;  // 01 02 on the wire
    StoreRegisters(record, 1682, &value, 1);
    const unsigned char* bytes = RecordBytes(record);
    EXPECT_EQ(bytes[4], 0x02);
    EXPECT_EQ(bytes[5], 0x01);
    EXPECT_EQ(ReadRegister(record, 1682), 258);
    // Nothing outside the register moved.
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[6], 0);
}

TEST(record_layout, thirty_two_bit_member_takes_the_lower_register_as_low_word) {
    vardex306m_3_Data_t record{};
    const std::uint16_t values[] = {1, 2};  // registers 2887 and 2888
    StoreRegisters(record, 2887, values, 2);
    const unsigned char* bytes = RecordBytes(record);
    EXPECT_EQ(std::vector<unsigned char>(bytes + 2414, bytes + 2418),
              (std::vector<unsigned char>{0x01, 0x00, 0x02, 0x00}));
    EXPECT_EQ(LoadLE32(bytes + 2414), 1u + (2u << 16));
    // The same bytes are the 32-bit member of the first air-conditioner area.
    EXPECT_EQ(bytes + 2414, reinterpret_cast<const unsigned char*>(&record) +
                                offsetof(vardex306m_3_Data_t, airConditioner[0].reg194));
}

TEST(record_layout, unaligned_values_round_trip_byte_by_byte) {
    std::array<unsigned char, 9> buffer{};
    StoreLE32(buffer.data() + 1, 0xA1B2C3D4u);  // deliberately odd address
    EXPECT_EQ(buffer[1], 0xD4);
    EXPECT_EQ(buffer[4], 0xA1);
    EXPECT_EQ(LoadLE32(buffer.data() + 1), 0xA1B2C3D4u);
    StoreLE16(buffer.data() + 7, 0xBEEF);
    EXPECT_EQ(LoadLE16(buffer.data() + 7), 0xBEEF);
}

TEST(register_map, round_is_59_requests_in_order) {
    ASSERT_EQ(kReadRequests.size(), 59u);
    const struct {
        std::size_t order;  // 1-based
        std::uint16_t start, count;
        std::size_t offset;
    } cases[] = {
        {1, 1682, 44, 4},     {5, 1909, 125, 458},  {11, 2613, 80, 1866}, {12, 2693, 1, 2026},
        {13, 2694, 48, 2028}, {23, 2887, 2, 2414},  {24, 2889, 1, 2418},  {30, 3010, 1, 2660},
        {36, 3085, 1, 2810},  {48, 3281, 1, 3202},  {58, 3474, 1, 3588},  {59, 3475, 2, 3590},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        const ReadRequest& r = kReadRequests.at(c.order - 1);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(RecordOffset(r.start), c.offset);
    }
}

TEST(register_map, requests_cover_every_register_once) {
    std::vector<int> seen(kRegisterCount, 0);
    for (const ReadRequest& r : kReadRequests) {
        EXPECT_LE(r.count, kMaxRegistersPerRequest);
        for (unsigned i = 0; i < r.count; ++i) ++seen.at(r.start + i - kFirstRegister);
    }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << "register " << i + kFirstRegister;
}

}  // namespace
