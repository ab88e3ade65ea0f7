// The record is a stored format: offsets, widths and byte order are binding.
// Its members are checked against the record format as written down in
// tests/data/record_members.tsv, independently of the code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/record_registers.h"
#include "device/register_map.h"
#include "device/vardex306m_3_data.h"
#include "tests/support/tsv_file.h"

namespace {

using namespace vardex;

// One member of the record as the format lists it.
struct FormatMember {
    std::string area;  // "cabinet" or "air-conditioner area N"
    std::size_t offset;
    std::size_t bytes;
    std::uint16_t firstRegister;
    std::uint16_t registers;
};

// The record's members in record order: the cabinet's 11, then the 12 of
// each air-conditioner area.
std::vector<FormatMember> RecordFormat() {
    const auto rows = vardex::testing::ReadTsv(VARDEX_TEST_DATA_DIR "/record_members.tsv");
    EXPECT_EQ(rows.at(0),
              (std::vector<std::string>{"area", "offset", "bytes", "first register", "registers"}));
    std::vector<FormatMember> members;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(row.size(), 5u) << "line " << i + 1;
        if (row.size() != 5) continue;
        members.push_back(FormatMember{row[0], std::stoul(row[1]), std::stoul(row[2]),
                                       static_cast<std::uint16_t>(std::stoul(row[3])),
                                       static_cast<std::uint16_t>(std::stoul(row[4]))});
    }
    return members;
}

// Where the code's members lie: offset in the record and size.
struct CodeMember {
    std::size_t offset;
    std::size_t bytes;
};

#define VARDEX_MEMBER(type, member) \
    CodeMember { offsetof(type, member), sizeof(type::member) }

std::vector<CodeMember> CodeMembers() {
    using Cabinet = vardex306m_3_CabinetArea;
    using Area = vardex306m_3_AirConditionerArea;
    const CodeMember cabinet[] = {
        VARDEX_MEMBER(Cabinet, reg1682), VARDEX_MEMBER(Cabinet, reg1726),
        VARDEX_MEMBER(Cabinet, reg1802), VARDEX_MEMBER(Cabinet, reg1833),
        VARDEX_MEMBER(Cabinet, reg1909), VARDEX_MEMBER(Cabinet, reg2034),
        VARDEX_MEMBER(Cabinet, reg2117), VARDEX_MEMBER(Cabinet, reg2241),
        VARDEX_MEMBER(Cabinet, reg2365), VARDEX_MEMBER(Cabinet, reg2489),
        VARDEX_MEMBER(Cabinet, reg2613),
    };
    const CodeMember area[] = {
        VARDEX_MEMBER(Area, reg0),   VARDEX_MEMBER(Area, reg1),   VARDEX_MEMBER(Area, reg49),
        VARDEX_MEMBER(Area, reg82),  VARDEX_MEMBER(Area, reg110), VARDEX_MEMBER(Area, reg111),
        VARDEX_MEMBER(Area, reg121), VARDEX_MEMBER(Area, reg122), VARDEX_MEMBER(Area, reg134),
        VARDEX_MEMBER(Area, reg183), VARDEX_MEMBER(Area, reg193), VARDEX_MEMBER(Area, reg194),
    };
    std::vector<CodeMember> members;
    for (const CodeMember& m : cabinet)
        members.push_back({offsetof(vardex306m_3_Data_t, cabinet) + m.offset, m.bytes});
    for (std::size_t a = 0; a < 4; ++a)
        for (const CodeMember& m : area)
            members.push_back(
                {offsetof(vardex306m_3_Data_t, airConditioner) + a * sizeof(Area) + m.offset,
                 m.bytes});
    return members;
}

#undef VARDEX_MEMBER

TEST(record_layout, members_lie_where_the_record_format_puts_them) {
    const std::vector<FormatMember> format = RecordFormat();
    const std::vector<CodeMember> code = CodeMembers();
    ASSERT_EQ(format.size(), 59u) << "the format itself";
    ASSERT_EQ(code.size(), format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        SCOPED_TRACE(format[i].area + ", register " + std::to_string(format[i].firstRegister));
        EXPECT_EQ(code[i].offset, format[i].offset);
        EXPECT_EQ(code[i].bytes, format[i].bytes);
        // Every register of the member where the record's offset rule puts it.
        EXPECT_EQ(RecordOffset(format[i].firstRegister), format[i].offset);
        EXPECT_EQ(RecordOffset(static_cast<std::uint16_t>(format[i].firstRegister +
                                                          format[i].registers - 1)),
                  format[i].offset + format[i].bytes - 2);
    }
    // The stamp follows the last member.
    EXPECT_EQ(kStampOffset, format.back().offset + format.back().bytes);
}

TEST(record_layout, registers_sit_at_their_offsets) {
    const struct {
        std::uint16_t reg;
        std::size_t offset;
    } cases[] = {
        {1682, 4},    {1695, 30},   {1725, 90},   {1802, 244},  {1909, 458},  {2692, 2024},
        {2693, 2026}, {2887, 2414}, {2889, 2418}, {3085, 2810}, {3281, 3202}, {3476, 3592},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg);
        EXPECT_EQ(RecordOffset(c.reg), c.offset);
    }
    EXPECT_EQ(kStampOffset, 3594u);
    EXPECT_EQ(kStampSize, 7u);
    EXPECT_EQ(offsetof(vardex306m_3_Data_t, airConditioner[3]), 3202u);
}

TEST(record_layout, register_values_are_stored_little_endian) {
    vardex306m_3_Data_t record{};
    const std::uint16_t value = 258;  // 01 02 on the wire
    StoreRegisters(record, 1682, &value, 1);
    const unsigned char* bytes = vardex::RecordBytes(record);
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
    const unsigned char* bytes = vardex::RecordBytes(record);
    EXPECT_EQ(std::vector<unsigned char>(bytes + 2414, bytes + 2418),
              (std::vector<unsigned char>{0x01, 0x00, 0x02, 0x00}));
    EXPECT_EQ(vardex::LoadLE32(bytes + 2414), 1u + (2u << 16));
    // The same bytes are the 32-bit member of the first air-conditioner area.
    EXPECT_EQ(bytes + 2414, reinterpret_cast<const unsigned char*>(&record) +
                                offsetof(vardex306m_3_Data_t, airConditioner[0].reg194));
}

TEST(record_layout, unaligned_values_round_trip_byte_by_byte) {
    std::array<unsigned char, 9> buffer{};
    vardex::StoreLE32(buffer.data() + 1, 0xA1B2C3D4u);  // deliberately odd address
    EXPECT_EQ(buffer[1], 0xD4);
    EXPECT_EQ(buffer[4], 0xA1);
    EXPECT_EQ(vardex::LoadLE32(buffer.data() + 1), 0xA1B2C3D4u);
    vardex::StoreLE16(buffer.data() + 7, 0xBEEF);
    EXPECT_EQ(vardex::LoadLE16(buffer.data() + 7), 0xBEEF);
}

// Each request of a round fills one member of the record, in record order.
TEST(register_map, round_is_one_request_per_member_of_the_record_in_order) {
    const std::vector<FormatMember> format = RecordFormat();
    ASSERT_EQ(kReadRequests.size(), format.size());
    for (std::size_t k = 0; k < format.size(); ++k) {
        SCOPED_TRACE("request " + std::to_string(k + 1));
        EXPECT_EQ(kReadRequests[k].start, format[k].firstRegister);
        EXPECT_EQ(kReadRequests[k].count, format[k].registers);
    }
}

}  // namespace
