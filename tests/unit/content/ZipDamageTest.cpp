// Damaged and hostile archives: every one gives one of the reader's error texts, never a
// crash, another exception or an allocation of what the archive merely claims.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "TestUtil.h"
#include "ZipTestSupport.h"
#include "content/ZipArchive.h"
#include "pack/ZipWriter.h"

namespace vela {
namespace {

using test::Shell;
using test::ShellQuote;
using test::TempDir;
using namespace ziptest;

const std::set<std::string> kErrorTexts = {
    "The specified file was not found",
    "Wrong password or corrupted file",
    "Error reading zip file",
    "Invalid Zip Local Header signature",
    "Stream read error",
};

bool IsReaderError(const std::string& text) {
  return kErrorTexts.count(text) || text.rfind("Support for decompression method not registered: ", 0) == 0 ||
         // the inflater's own texts
         text.find("invalid") != std::string::npos || text.find("incorrect") != std::string::npos ||
         text.find("too many") != std::string::npos || text.find("error") != std::string::npos;
}

std::string Page() {
  std::string page;
  for (int i = 0; page.size() < 20000; ++i) page += "<p>paragraph " + std::to_string(i) + "</p>\n";
  return page;
}

// One-entry archives of "page.html": Info-ZIP deflated, stored, forced Zip64 (deflated and
// stored), and our writer's encrypted one.
class ZipDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFileText(dir_ / "page.html", Page());
    const std::string cd = "cd " + ShellQuote(dir_.path()) + " && ";
    ASSERT_EQ(Shell(cd + "zip -q -X deflate.zip page.html && zip -q -X -0 stored.zip page.html && "
                         "zip -q -X -fz z64.zip page.html && zip -q -X -fz -0 z64stored.zip page.html"),
              0);
    std::vector<pack::ZipInput> inputs(1);
    inputs[0].name = "page.html";
    inputs[0].data = Bytes(Page());
    ASSERT_TRUE(pack::WriteEncryptedZip(inputs, kPassword, dir_ / "encrypted.zip").ok());
  }

  std::vector<uint8_t> Load(const std::string& name) { return test::ReadFileBytes(dir_ / name); }

  // The reader's verdict on `bytes` when asked for page.html.
  std::string Verdict(const std::vector<uint8_t>& bytes, const std::string& password = kPassword) {
    test::WriteFileBytes(dir_ / "damaged.zip", bytes.data(), bytes.size());
    // The index and the stream must end exactly as the directory walk does.
    const ReadOutcome outcome = ReadAllWays(dir_ / "damaged.zip", "page.html", password);
    if (!outcome.error.empty()) return outcome.error;
    return outcome.bytes == Bytes(Page()) ? "intact" : "wrong bytes without an error";
  }

  // Offset of the 8-byte value that the Zip64 extra field of entry 0 holds first, in its
  // central record or, with `local`, in its local header.
  static size_t Zip64ExtraValue(const std::vector<uint8_t>& zip, bool local = false) {
    const size_t header = local ? 0 : CentralHeaderOffset(zip, 0);
    const size_t nameLength = Get16(zip, header + (local ? 26 : 28));
    const size_t extraLength = Get16(zip, header + (local ? 28 : 30));
    size_t pos = header + (local ? 30 : 46) + nameLength;
    const size_t end = pos + extraLength;
    while (pos + 4 <= end) {
      if (Get16(zip, pos) == 0x0001) return pos + 4;
      pos += 4 + Get16(zip, pos + 2);
    }
    ADD_FAILURE() << "no Zip64 extra field";
    return 0;
  }

  TempDir dir_;
};

TEST_F(ZipDamageTest, EachDamageGivesItsErrorText) {
  using Mutate = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* name;
    const char* archive;
    Mutate mutate;
    std::string expect;
  };
  auto central = [](const std::vector<uint8_t>& z) { return CentralHeaderOffset(z, 0); };
  auto dataStart = [](const std::vector<uint8_t>& z) { return 30 + Get16(z, 26) + Get16(z, 28); };
  // CRC (at 16), compressed size (20) and size (24) of the central record; the local
  // header holds the same two bytes earlier. Both are changed where the damage concerns
  // the entry rather than one of the two records.
  auto putBoth = [&](std::vector<uint8_t>& z, size_t centralField, uint32_t value) {
    Put32(z, central(z) + centralField, value);
    Put32(z, centralField - 2, value);
  };
  auto claimTiB = [](std::vector<uint8_t>& z) {
    for (bool local : {false, true}) {
      size_t at = Zip64ExtraValue(z, local);
      Put32(z, at, 0);
      Put32(z, at + 4, 0x100);
    }
  };
  const std::vector<Case> cases = {
      {"intact deflated", "deflate.zip", [](auto&) {}, "intact"},
      {"intact stored", "stored.zip", [](auto&) {}, "intact"},
      {"intact Zip64", "z64.zip", [](auto&) {}, "intact"},
      {"intact encrypted", "encrypted.zip", [](auto&) {}, "intact"},
      {"compressed size past the end", "deflate.zip", [&](auto& z) { putBoth(z, 20, 0x7FFFFFF0); },
       "Stream read error"},
      {"stored size larger than the data", "stored.zip",
       [&](auto& z) { putBoth(z, 24, Get32(z, central(z) + 24) + 1); }, "Stream read error"},
      {"deflated size larger than the stream yields", "deflate.zip", [&](auto& z) { putBoth(z, 24, 0x7FFFFFF0); },
       "Stream read error"},
      {"deflated size smaller than the stream yields", "deflate.zip",
       [&](auto& z) { putBoth(z, 24, Get32(z, central(z) + 24) - 1); }, "Error reading zip file"},
      {"Zip64 deflated entry claiming 1 TiB", "z64.zip", claimTiB, "Stream read error"},
      {"Zip64 stored entry claiming 1 TiB", "z64stored.zip", claimTiB, "Stream read error"},
      // Without flag bit 3 the local header's CRC and sizes count, with it the central ones.
      {"central CRC and sizes wrong, local right", "deflate.zip",
       [&](auto& z) {
         Put32(z, central(z) + 16, Get32(z, central(z) + 16) ^ 1);
         Put32(z, central(z) + 20, Get32(z, central(z) + 20) - 1);
         Put32(z, central(z) + 24, Get32(z, central(z) + 24) + 1);
       },
       "intact"},
      {"local CRC wrong, central right", "deflate.zip", [&](auto& z) { Put32(z, 14, Get32(z, 14) ^ 1); },
       "Error reading zip file"},
      {"local size wrong, central right", "stored.zip", [&](auto& z) { Put32(z, 22, Get32(z, 22) + 1); },
       "Stream read error"},
      {"Zip64 local size wrong, central right", "z64stored.zip",
       [&](auto& z) { Put32(z, Zip64ExtraValue(z, true), Get32(z, Zip64ExtraValue(z, true)) + 1); },
       "Stream read error"},
      {"flag bit 3: local CRC and sizes zero, central right", "deflate.zip",
       [&](auto& z) {
         Put16(z, 6, Get16(z, 6) | 8);
         Put16(z, central(z) + 8, Get16(z, central(z) + 8) | 8);
         for (size_t at : {14, 18, 22}) Put32(z, at, 0);
       },
       "intact"},
      {"local header offset past the end", "deflate.zip", [&](auto& z) { Put32(z, central(z) + 42, 0x7FFFFFF0); },
       "Stream read error"},
      {"local header offset into the data", "deflate.zip", [&](auto& z) { Put32(z, central(z) + 42, 40); },
       "Invalid Zip Local Header signature"},
      {"central directory offset past the end", "deflate.zip",
       [](auto& z) { Put32(z, EocdOffset(z) + 16, 0x7FFFFFF0); }, "Stream read error"},
      {"central directory longer than the file", "deflate.zip",
       [](auto& z) { Put32(z, EocdOffset(z) + 12, 0x7FFFFFF0); }, "Stream read error"},
      {"central header signature", "deflate.zip", [&](auto& z) { z[central(z)] = 'X'; }, "Error reading zip file"},
      {"name longer than the directory", "deflate.zip", [&](auto& z) { Put16(z, central(z) + 28, 0xFFFF); },
       "Stream read error"},
      {"more entries announced than present", "deflate.zip",
       [](auto& z) {
         Put16(z, EocdOffset(z) + 8, 2);
         Put16(z, EocdOffset(z) + 10, 2);
       },
       "intact"},  // the entry asked for comes first
      {"method BZIP2", "deflate.zip", [&](auto& z) { Put16(z, central(z) + 10, 12); },
       "Support for decompression method not registered: BZIP2"},
      {"method 77", "deflate.zip", [&](auto& z) { Put16(z, central(z) + 10, 77); },
       "Support for decompression method not registered: 77"},
      {"invalid deflate block type", "deflate.zip", [&](auto& z) { z[dataStart(z)] = 0x07; }, "invalid block type"},
      {"stored byte changed", "stored.zip", [&](auto& z) { z[dataStart(z) + 100] ^= 0x20; }, "Error reading zip file"},
      {"encrypted byte changed", "encrypted.zip", [&](auto& z) { z[dataStart(z) + 500] ^= 0x20; },
       "Wrong password or corrupted file"},
      {"encrypted header cut short", "encrypted.zip", [&](auto& z) { putBoth(z, 20, 11); },
       "Wrong password or corrupted file"},
      {"record signature gone", "deflate.zip", [](auto& z) { z[EocdOffset(z)] = 'X'; }, "Error reading zip file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = Load(c.archive);
    c.mutate(bytes);
    EXPECT_EQ(Verdict(bytes), c.expect);
  }
}

// The whole-entry read is chosen by the size the read itself uses (the local header's
// without flag bit 3), not the central record's: an entry larger than the cap is streamed
// whatever the directory claims, so no whole read allocates more than the cap.
TEST_F(ZipDamageTest, WholeReadsStayWithinTheCapWhateverTheDirectoryClaims) {
  constexpr uint64_t kCap = 1 << 20;
  const std::vector<uint8_t> big = RandomBytes(kCap + kCap / 2, 7);
  test::WriteFileBytes(dir_ / "big.bin", big.data(), big.size());
  const std::string cd = "cd " + ShellQuote(dir_.path()) + " && ";
  ASSERT_EQ(Shell(cd + "zip -q -X bigdeflate.zip big.bin && zip -q -X -0 bigstored.zip big.bin"), 0);
  struct Case {
    const char* name;
    const char* archive;
    size_t centralSize;  // replaces the central record's size when not 0
    uint32_t localSize;  // replaces the local header's size when not 0
    bool streamed;
    std::string expect;  // "intact": the file's own bytes
  };
  const std::vector<Case> cases = {
      {"small page, headers agree", "deflate.zip", 0, 0, false, "intact"},
      {"large file, headers agree", "bigdeflate.zip", 0, 0, true, "intact"},
      {"large deflated file, central size 100", "bigdeflate.zip", 100, 0, true, "intact"},
      {"large stored file, central size 100", "bigstored.zip", 100, 0, true, "intact"},
      {"small page, local size 2 GiB, deflated", "deflate.zip", 0, 0x7FFFFFF0, true, "Stream read error"},
      // a stored entry holding more than its data is refused at its header
      {"small page, local size 2 GiB, stored", "stored.zip", 0, 0x7FFFFFF0, false, "Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool isBig = std::string(c.archive).rfind("big", 0) == 0;
    const std::vector<uint8_t> original = isBig ? big : Bytes(Page());
    auto bytes = Load(c.archive);
    if (c.centralSize) Put32(bytes, CentralHeaderOffset(bytes, 0) + 24, static_cast<uint32_t>(c.centralSize));
    if (c.localSize) Put32(bytes, 22, c.localSize);
    test::WriteFileBytes(dir_ / "claims.zip", bytes.data(), bytes.size());
    UniqueFd file(::open((dir_ / "claims.zip").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    ASSERT_EQ(::fstat(file.get(), &st), 0);
    const auto index = ArchiveIndex::Build(file.get(), ArchiveFileIdentity::Of(st));
    const std::string name = isBig ? "big.bin" : "page.html";
    std::vector<uint8_t> out;
    std::string verdict;
    bool streamed = false;
    try {
      std::unique_ptr<ArchiveEntryStream> stream = index->ReadOrOpen(file, name, kPassword, kCap, out);
      streamed = stream != nullptr;
      if (stream) {
        EXPECT_TRUE(out.empty());
        std::vector<uint8_t> piece(7001);
        while (size_t n = stream->Read(piece.data(), piece.size()))
          out.insert(out.end(), piece.begin(), piece.begin() + static_cast<long>(n));
      }
      verdict = out == original ? "intact" : "wrong bytes without an error";
    } catch (const ArchiveError& e) {
      verdict = e.what();
    }
    EXPECT_EQ(streamed, c.streamed);
    EXPECT_EQ(verdict, c.expect);
  }
}

TEST_F(ZipDamageTest, TruncatedArchivesFailCleanly) {
  for (const char* archive : {"deflate.zip", "stored.zip", "z64.zip", "encrypted.zip"}) {
    const auto whole = Load(archive);
    for (size_t cut :
         {size_t{0}, size_t{4}, size_t{29}, size_t{100}, whole.size() / 2, whole.size() - 23, whole.size() - 1}) {
      const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
      const std::string verdict = Verdict(part);
      EXPECT_TRUE(kErrorTexts.count(verdict)) << archive << " cut to " << cut << ": " << verdict;
    }
  }
}

TEST_F(ZipDamageTest, RandomDamageNeverEscapesTheErrorTexts) {
  std::mt19937 gen(1234);
  for (const char* archive : {"deflate.zip", "stored.zip", "z64.zip", "encrypted.zip"}) {
    const auto whole = Load(archive);
    // Damage is aimed at the headers as often as at the data.
    const size_t dataEnd = CentralHeaderOffset(whole, 0);
    for (int round = 0; round < 300; ++round) {
      auto bytes = whole;
      const int flips = 1 + static_cast<int>(gen() % 4);
      for (int i = 0; i < flips; ++i) {
        size_t at =
            gen() % 2 ? gen() % bytes.size() : (gen() % 2 ? gen() % 64 : dataEnd + gen() % (bytes.size() - dataEnd));
        bytes[at] = static_cast<uint8_t>(gen());
      }
      const std::string verdict = Verdict(bytes);
      EXPECT_TRUE(verdict == "intact" || IsReaderError(verdict)) << archive << " round " << round << ": " << verdict;
    }
  }
}

}  // namespace
}  // namespace vela
