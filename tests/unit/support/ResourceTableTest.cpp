// The resource table format: round trip, damaged tables, refused entries, version records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pack/ResourceWriter.h"
#include "support/Resources.h"

namespace vela {
namespace {

// Tests the resource table in memory, without an executable around it. BuildResourceTable turns
// entries into bytes and ParseResourceTable turns them back; CheckResourceEntries tells beforehand
// whether a table can hold the entries. Valid tables must survive the round trip, while damaged
// bytes and unfit entries are refused as a whole. Version records are built and parsed on their
// own in the last test.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<ResourceEntry> SampleEntries() {
  // More bytes than a 16-bit size could express. The values change from byte to byte, so data read
  // from a slightly wrong offset would not compare equal.
  std::vector<uint8_t> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // Allowed although unusual: data of zero length, a name outside ASCII, the same name under two
  // types, and a type number without a name of its own, which is passed through unchanged.
  return {
      {ResourceType::RawData, "User_Data", Bytes("QUJD\r\nREVG")},
      {ResourceType::Icon, "MAINICON", big},
      {ResourceType::Version, "VERSION", pack::MakeVersionRecord(1, 2, 3, 4)},
      {ResourceType::RawData, "empty", {}},
      {ResourceType::RawData, "名前", Bytes("utf-8 name")},
      {ResourceType::Icon, "User_Data", Bytes("same name, other type")},
      {static_cast<ResourceType>(999), "unknown type", Bytes("kept as it is")},
  };
}

void ExpectSameEntries(const std::vector<ResourceEntry>& expected, const std::vector<ResourceEntry>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " " + expected[i].name);
    EXPECT_EQ(expected[i].type, actual[i].type);
    EXPECT_EQ(expected[i].name, actual[i].name);
    EXPECT_EQ(expected[i].data, actual[i].data);
  }
}

// Writes the lowest byte first: 0x01020304 is stored as 04 03 02 01. The caller makes sure that
// four bytes exist at the position.
void Put32(std::vector<uint8_t>& table, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) table[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(ResourceTable, RoundTripKeepsEveryEntryInOrder) {
  std::vector<ResourceEntry> entries = SampleEntries();
  std::vector<uint8_t> table = BuildResourceTable(entries);
  ASSERT_FALSE(table.empty());
  auto parsed = ParseResourceTable(table.data(), table.size());
  ASSERT_TRUE(parsed.has_value());
  ExpectSameEntries(entries, *parsed);

  // Bytes after the table (section padding) are ignored.
  table.resize(table.size() + 13, 0xEE);
  // The table size in the header marks the end, so a buffer longer than the table is accepted
  // while a shorter one is not.
  parsed = ParseResourceTable(table.data(), table.size());
  ASSERT_TRUE(parsed.has_value());
  ExpectSameEntries(entries, *parsed);
}

TEST(ResourceTable, EmptyTableHasNoEntries) {
  std::vector<uint8_t> table = BuildResourceTable({});
  // A table without entries is the bare 16-byte header, and so differs from the empty result that
  // reports refused entries.
  ASSERT_EQ(16u, table.size());
  auto parsed = ParseResourceTable(table.data(), table.size());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->empty());
}

TEST(ResourceTable, EveryTruncationIsRefused) {
  std::vector<uint8_t> table = BuildResourceTable(SampleEntries());
  // Cuts everywhere in the directory and a spread of cuts in the data.
  for (size_t cut = 0; cut < table.size(); cut += cut < 400 ? 1 : 997) {
    // The cut stays below the full size, so at least one byte is missing. Past 400 the step is
    // 997, an odd number, so the cuts do not keep falling on aligned positions.
    std::vector<uint8_t> part(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(ParseResourceTable(part.data(), part.size()).has_value()) << "cut at " << cut;
  }
  EXPECT_FALSE(ParseResourceTable(nullptr, 0).has_value());
}

TEST(ResourceTable, DamagedTablesAreRefused) {
  const std::vector<ResourceEntry> two = {{ResourceType::RawData, "a", Bytes("xyz")},
                                          {ResourceType::RawData, "bc", Bytes("12345")}};
  const std::vector<uint8_t> good = BuildResourceTable(two);
  // Layout of this table: header 16 bytes; record "a" at 16 (type, length, name, offset at
  // 21, size at 25); record "bc" at 29 (offset at 35, size at 39); data from 44.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool word;  // 32-bit value, else one byte
  };
  // Each row breaks one field. The one-byte rows change the low byte of a number or a character of
  // the name: 0xFF at 18 turns the name length 1 into 255. Several sit right at a limit: a table
  // size of 15 is one below the header, and a data size of 6 is one more than the 5 bytes of
  // "12345".
  const Case cases[] = {
      {"magic", 0, 'X', false},
      {"format version", 4, 2, false},
      {"entry count too large", 8, 0xFFFFFFFF, true},
      {"entry count one more", 8, 3, true},
      {"table size beyond the bytes", 12, static_cast<uint32_t>(good.size() + 1), true},
      {"table size below the header", 12, 15, true},
      {"name length beyond the table", 18, 0xFF, false},
      {"empty name", 18, 0, false},
      {"zero byte in a name", 20, 0, false},
      {"invalid UTF-8 in a name", 20, 0xC0, false},
      {"data offset inside the directory", 21, 20, true},
      {"data offset beyond the table", 21, static_cast<uint32_t>(good.size() + 8), true},
      {"data size beyond the table", 25, 0xFFFFFFF0, true},
      {"second data end beyond the table", 39, 6, true},
  };
  // The table must be valid before the change, or the refusals below would prove nothing.
  ASSERT_TRUE(ParseResourceTable(good.data(), good.size()).has_value());
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one damage does not hide another.
    std::vector<uint8_t> bad = good;
    if (c.word)
      Put32(bad, c.at, c.value);
    else
      bad[c.at] = static_cast<uint8_t>(c.value);
    EXPECT_FALSE(ParseResourceTable(bad.data(), bad.size()).has_value()) << c.what;
  }
}

TEST(ResourceTable, EntriesATableCannotHoldAreRefused) {
  struct Case {
    const char* what;
    std::vector<ResourceEntry> entries;
  };
  // A name's length is stored in 16 bits, which sets the limit of 65535 bytes. The name with the
  // zero byte is given its length explicitly, since the literal would otherwise end at the zero.
  const Case cases[] = {
      {"empty name", {{ResourceType::RawData, "", {}}}},
      {"name over 65535 bytes", {{ResourceType::RawData, std::string(65536, 'n'), {}}}},
      {"zero byte in a name", {{ResourceType::RawData, std::string("a\0b", 3), {}}}},
      {"name not UTF-8", {{ResourceType::RawData, "\xFF", {}}}},
      {"same type and name twice", {{ResourceType::RawData, "x", {}}, {ResourceType::RawData, "x", Bytes("2")}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CheckResourceEntries(c.entries).ok()) << c.what;
    // The builder reports refusal through an empty result, so a caller has to test for it before
    // using the bytes.
    EXPECT_TRUE(BuildResourceTable(c.entries).empty()) << c.what;
  }
  // The longest name that is still accepted, one byte shorter than the refused one.
  EXPECT_TRUE(CheckResourceEntries({{ResourceType::RawData, std::string(65535, 'n'), {}}}).ok());
}

TEST(ResourceTable, VersionRecordCarriesSignatureAndNumbers) {
  // Includes the largest and the smallest value a 16-bit number can have.
  const std::vector<uint8_t> record = pack::MakeVersionRecord(1, 2, 65535, 0);
  ASSERT_GE(record.size(), 16u);
  // The signature 0xFEEF04BD with its lowest byte first.
  EXPECT_EQ(0xBD, record[0]);
  EXPECT_EQ(0x04, record[1]);
  EXPECT_EQ(0xEF, record[2]);
  EXPECT_EQ(0xFE, record[3]);
  auto numbers = ParseVersionRecord(record);
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ((std::array<uint16_t, 4>{1, 2, 65535, 0}), *numbers);

  std::vector<uint8_t> wrongSignature = record;
  wrongSignature[3] = 0xFF;
  EXPECT_FALSE(ParseVersionRecord(wrongSignature).has_value());
  // One byte short of the 16 that the record is required to have above; the signature is still
  // intact, so only the length can be the reason.
  std::vector<uint8_t> tooShort(record.begin(), record.begin() + 15);
  EXPECT_FALSE(ParseVersionRecord(tooShort).has_value());
}

}  // namespace
}  // namespace vela
