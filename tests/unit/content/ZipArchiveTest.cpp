/*
 * Checks the archive reader and the ZipCrypto cipher against archives from Info-ZIP, 7-Zip and our
 * own writer, and against archives put together byte by byte. The interop fixture zips one sample
 * tree once per maker into a shared folder; its tests only read those archives, so they can run in
 * any order. The other reader tests each build their input in a temporary folder of their own. The
 * cipher tests do a round trip in memory and let unzip read an encrypted entry. The tools zip,
 * unzip and 7z must be on the path.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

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

// The sample application, zipped by each of the archive makers once for all tests.
class ZipArchiveInteropTest : public ::testing::Test {
 protected:
  struct Maker {
    // Also the archive's file name without ".zip", so labels must be unique: a repeated one would
    // make two makers write to the same file.
    std::string label;
    std::string command;  // run inside the application folder; {out} is the archive; empty: our writer
    // Empty for the plain archives; for the shell makers it must match the -P or -p option inside
    // the command.
    std::string password;
  };

  // An ASSERT here only leaves this function, so the archives of later makers are then not
  // created.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    WriteTree(*dir_ / "app", SampleApp());
    for (const Maker& m : Makers()) {
      const std::string out = *dir_ / (m.label + ".zip");
      if (m.command.empty()) {
        auto inputs = pack::CollectFolder(*dir_ / "app");
        ASSERT_TRUE(inputs.ok()) << inputs.error();
        auto status = pack::WriteEncryptedZip(*inputs, m.password, out);
        ASSERT_TRUE(status.ok()) << status.error();
      } else {
        std::string command = m.command;
        // The 5 is the length of "{out}". A command without that mark makes find return npos, and
        // replace then throws std::out_of_range.
        command.replace(command.find("{out}"), 5, ShellQuote(out));
        // Only standard output is dropped, so what a tool writes to standard error still shows up
        // in the test log.
        ASSERT_EQ(Shell("cd " + ShellQuote(*dir_ / "app") + " && " + command + " >/dev/null"), 0) << command;
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::vector<Maker> Makers() {
    return {
        {"infozip-deflate-encrypted", "zip -q -r -X -P pw {out} .", "pw"},
        {"infozip-stored-encrypted", "zip -q -r -X -0 -P pw {out} .", "pw"},
        {"infozip-deflate-plain", "zip -q -r -X {out} .", ""},
        {"infozip-stored-plain", "zip -q -r -X -0 {out} .", ""},
        {"infozip-zip64-plain", "zip -q -r -X -fz {out} .", ""},
        {"7zip-zipcrypto-deflate", "7z a -tzip -mem=ZipCrypto -ppw {out} .", "pw"},
        {"7zip-zipcrypto-stored", "7z a -tzip -mx0 -mem=ZipCrypto -ppw {out} .", "pw"},
        {"our-writer-encrypted", "", kPassword},
        {"our-writer-plain", "", ""},
    };
  }

  static std::string Archive(const std::string& label) { return *dir_ / (label + ".zip"); }
  static TempDir* dir_;
};
// A pointer, so that the folder is created in SetUpTestSuite and deleted in TearDownTestSuite
// rather than during static initialization and at program exit.
TempDir* ZipArchiveInteropTest::dir_ = nullptr;

TEST_F(ZipArchiveInteropTest, EveryMakerEveryEntryByteForByte) {
  for (const Maker& m : Makers()) {
    OpenFile file(Archive(m.label));
    EXPECT_TRUE(IsValidArchive(file.fd())) << m.label;
    for (const SampleFile& f : SampleApp()) {
      SCOPED_TRACE(m.label + ": " + f.name);
      // Read by walking the directory, through the index and as a stream.
      const ReadOutcome out = ReadAllWays(Archive(m.label), f.name, m.password);
      EXPECT_EQ(out.error, "");
      EXPECT_EQ(out.bytes.size(), f.data.size());
      // Compared inside EXPECT_TRUE so that a mismatch does not print the bytes of both buffers;
      // the size check before it gives the useful detail.
      EXPECT_TRUE(out.bytes == f.data);
    }
  }
}

TEST_F(ZipArchiveInteropTest, ListingShowsNamesSizesAndFlags) {
  std::map<std::string, const ArchiveEntryInfo*> byName;
  OpenFile file(Archive("7zip-zipcrypto-deflate"));
  const auto entries = ListArchiveEntries(file.fd());
  // The map keeps pointers into `entries`, so the loop variable must stay a reference and
  // `entries` must not change while the map is in use.
  for (const auto& e : entries) byName[e.name] = &e;
  for (const SampleFile& f : SampleApp()) {
    // Must stop the test on a missing name: operator[] in the next lines would insert a null
    // pointer and then dereference it.
    ASSERT_TRUE(byName.count(f.name)) << f.name;
    EXPECT_EQ(byName[f.name]->uncompressedSize, f.data.size()) << f.name;
    EXPECT_TRUE(byName[f.name]->encrypted()) << f.name;
  }
  ASSERT_TRUE(byName.count("a/b/c/"));
  EXPECT_TRUE(byName["a/b/c/"]->isDirectory());
  // Method 8 is deflate, 0 would be stored.
  EXPECT_EQ(byName["js/app.js"]->method, 8);
  // Info-ZIP streams encrypted entries: flag bit 3, a data descriptor after the data.
  OpenFile infozip(Archive("infozip-deflate-encrypted"));
  for (const auto& e : ListArchiveEntries(infozip.fd()))
    if (!e.isDirectory()) {
      // Bit 0 (0x1) marks an encrypted entry, bit 3 (0x8) a data descriptor. Both must be set:
      // flags of 0x1 alone would give 1, not 9.
      EXPECT_EQ(e.flags & 0x9, 0x9) << e.name;
    }
}

TEST_F(ZipArchiveInteropTest, LookupRules) {
  const std::string archive = Archive("our-writer-encrypted");
  const std::string plain = Archive("infozip-deflate-plain");
  const auto index = SampleApp()[0].data;
  struct Case {
    std::string archive;
    std::string name;
    std::string expect;  // "found" or the error text
  };
  // Apart from ASCII case a name must match in full: a backslash does not stand for a slash, a
  // leading slash is not dropped, and neither a prefix nor the empty name matches anything.
  const std::vector<Case> cases = {
      {archive, "index.html", "found"},
      {archive, "INDEX.HTML", "found"},
      {archive, "Index.HTML", "found"},
      {archive, "css/SITE.css", "found"},
      {archive, "ÉTé.TXT", "found"},  // only ASCII letters differ from "Été.txt"
      {archive, "ÉTÉ.txt", "The specified file was not found"},
      {archive, "été.txt", "The specified file was not found"},
      {archive, "css\\site.css", "The specified file was not found"},
      {archive, "/index.html", "The specified file was not found"},
      {archive, "index.htm", "The specified file was not found"},
      {archive, "", "The specified file was not found"},
      {plain, "中文/页面.HTML", "found"},
      {plain, "", "The specified file was not found"},
  };
  for (const Case& c : cases) {
    // ErrorOf says "no error" when the read succeeds; that is turned into "found" so that one
    // column of the table covers both outcomes.
    EXPECT_EQ(ErrorOf(c.archive, c.name) == "no error" ? "found" : ErrorOf(c.archive, c.name), c.expect)
        << "name \"" << c.name << "\" in " << c.archive;
  }
  EXPECT_EQ(ReadEntry(archive, "INDEX.HTML"), index);
}

TEST_F(ZipArchiveInteropTest, DirectoryEntryYieldsNothingAndLeavesOutputAlone) {
  for (const char* label : {"infozip-deflate-encrypted", "7zip-zipcrypto-deflate"}) {
    OpenFile file(Archive(label));
    // Marker bytes that show whether a call touched the output. The directory and the empty file
    // must leave them in place.
    std::vector<uint8_t> out = {1, 2, 3};
    ReadArchiveEntry(file.fd(), "a/b/", "pw", out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << label;
    ReadArchiveEntry(file.fd(), "empty.txt", "pw", out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << label;
    // The same vector still holds the markers here, so this also shows that a real entry replaces
    // the old content instead of being appended to it.
    ReadArchiveEntry(file.fd(), "css/site.css", "pw", out);
    EXPECT_EQ(out, SampleApp()[1].data) << label;
  }
}

// The test decrypts the encryption header itself to learn which wrong passwords pass the check
// byte. The reader must give the same error text whether it stops at that byte or only after going
// through the data.
TEST_F(ZipArchiveInteropTest, WrongPasswordFailsOnEveryPath) {
  // Reads the 12-byte encryption header of `name` and tells whether `password` passes its
  // check byte (then the reader only notices at the CRC or in the inflater).
  struct Target {
    std::string label;
    std::string name;
  };
  const std::vector<Target> targets = {
      {"our-writer-encrypted", "js/app.js"},       // deflate, check byte = CRC high byte
      {"our-writer-encrypted", "css/site.css"},    // small deflated entry
      {"infozip-deflate-encrypted", "js/app.js"},  // check byte = time high byte (bit 3)
      {"infozip-stored-encrypted", "index.html"},  // stored: only the CRC catches it
      {"7zip-zipcrypto-stored", "img/noise.bin"},  // stored, CRC check byte
  };
  for (const Target& t : targets) {
    const std::string archive = Archive(t.label);
    const auto bytes = test::ReadFileBytes(archive);
    OpenFile file(archive);
    ArchiveEntryInfo info;
    for (const auto& e : ListArchiveEntries(file.fd()))
      if (e.name == t.name) info = e;
    // If the name was not listed, `info` is still default-constructed and its offset would point
    // at the wrong place.
    ASSERT_EQ(info.name, t.name);
    const size_t local = info.localHeaderOffset;
    // The fixed part of a local header is 30 bytes, with the name length at 26 and the extra
    // length at 28. With a 9-byte name, no extra field and the header at 0, the data starts at 39.
    const size_t data = local + 30 + Get16(bytes, local + 26) + Get16(bytes, local + 28);
    // With bit 3 set the check byte is the high byte of the modification time at offset 10,
    // otherwise the top byte of the CRC at offset 14: a CRC of 0x12345678 gives 0x12.
    const uint8_t check = (Get16(bytes, local + 6) & 8) ? static_cast<uint8_t>(Get16(bytes, local + 10) >> 8)
                                                        : static_cast<uint8_t>(Get32(bytes, local + 14) >> 24);
    int passedCheckByte = 0, tried = 0;
    // About one wrong password in 256 passes a one-byte check, so three take some 770 tries on
    // average; the limit only keeps the loop from running on forever.
    for (; tried < 50000 && passedCheckByte < 3; ++tried) {
      const std::string password = "wrong" + std::to_string(tried);
      std::vector<uint8_t> header(bytes.begin() + static_cast<long>(data),
                                  bytes.begin() + static_cast<long>(data) + 12);
      // Needs a fresh cryptor and a fresh copy of the header for each password, because decrypting
      // changes the keys and overwrites the buffer.
      TPKWAREZipCryptor cryptor;
      cryptor.Init(password, false);
      cryptor.Decrypt(header.data(), header.size());
      const bool lucky = header[11] == check;
      // Unlucky passwords are many: try every 16th of them, and every lucky one.
      if (!lucky && tried % 16 != 0) continue;
      passedCheckByte += lucky;
      EXPECT_EQ(ErrorOf(archive, t.name, password), "Wrong password or corrupted file")
          << t.label << " " << t.name << " password " << password << (lucky ? " (passes the check byte)" : "");
    }
    // Without this the test could pass having never reached the case where only the CRC or the
    // inflater notices the wrong password.
    EXPECT_EQ(passedCheckByte, 3) << t.label << " " << t.name << " after " << tried << " passwords";
  }
}

// Needs a file system that tells case apart, or the second file would overwrite the first. An
// exact match gets no preference: "README.TXT" in ab.zip still yields "first".
TEST(ZipArchiveTest, NamesDifferingInAsciiCaseGiveTheFirstInDirectoryOrder) {
  TempDir dir;
  test::WriteFileText(dir / "Readme.txt", "first");
  test::WriteFileText(dir / "README.TXT", "second");
  ASSERT_EQ(Shell("cd " + ShellQuote(dir.path()) +
                  " && zip -q ab.zip Readme.txt README.TXT && zip -q ba.zip README.TXT Readme.txt"),
            0);
  for (const auto& [archive, expected] :
       std::vector<std::pair<std::string, std::string>>{{"ab.zip", "first"}, {"ba.zip", "second"}}) {
    for (const char* name : {"readme.txt", "README.TXT", "Readme.txt"})
      EXPECT_EQ(ReadEntry(dir / archive, name, ""), Bytes(expected)) << archive << " " << name;
  }
}

TEST(ZipArchiveTest, LongCommentAndZip64RecordsAreFollowed) {
  TempDir dir;
  WriteTree(dir / "app", {{"index.html", Bytes("<p>hi</p>")}, {"x/y.txt", RandomBytes(5000, 1)}});
  // The comment pushes the end record more than 60000 bytes away from the end of the file, near
  // the 65535 a comment can hold, and its "PK" looks like the start of a signature.
  test::WriteFileText(dir / "comment.txt", std::string(60000, 'c') + "PK");
  const std::string app = ShellQuote(dir / "app");
  ASSERT_EQ(Shell("cd " + app + " && zip -q -r -P pw ../c.zip . && zip -q -z ../c.zip < ../comment.txt"), 0);
  // Data piped in has no size beforehand: Info-ZIP writes Zip64 sizes and a descriptor.
  ASSERT_EQ(Shell("cd " + app + " && head -c 70000 /dev/zero | zip -q ../p.zip - && zip -q -fz ../f.zip index.html"),
            0);
  EXPECT_EQ(ReadEntry(dir / "c.zip", "X/Y.TXT", "pw"), RandomBytes(5000, 1));
  // Info-ZIP names an entry read from standard input "-".
  EXPECT_EQ(ReadEntry(dir / "p.zip", "-", ""), std::vector<uint8_t>(70000, 0));
  EXPECT_EQ(ReadEntry(dir / "f.zip", "index.html", ""), Bytes("<p>hi</p>"));
}

// A one-entry archive "f.txt" whose local header carries an extra field of `localExtra`
// bytes (the central header has none), stored or raw-deflated (`deflated`), encrypted when `password` is
// not empty.
std::vector<uint8_t> OneEntryArchive(const std::vector<uint8_t>& plain, bool deflated, const std::string& password,
                                     size_t localExtra) {
  std::vector<uint8_t> data = plain;
  if (deflated) {
    z_stream zs{};
    // Negative window bits give raw deflate data without the zlib header and trailer, which is the
    // form ZIP entries use.
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is an upper limit for the output, so the single call with Z_FINISH can
    // complete; the buffer is then cut to the real size.
    data.resize(deflateBound(&zs, plain.size()));
    zs.next_in = const_cast<Bytef*>(plain.data());
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = data.data();
    zs.avail_out = static_cast<uInt>(data.size());
    EXPECT_EQ(::deflate(&zs, Z_FINISH), Z_STREAM_END);
    data.resize(zs.total_out);
    deflateEnd(&zs);
  }
  // Taken over the plain bytes, before compression and encryption, as that is what a reader checks
  // after undoing both.
  const uint32_t crc = static_cast<uint32_t>(crc32_z(0, plain.data(), plain.size()));
  if (!password.empty()) {
    // The 12-byte header goes in front of the compressed data and both are encrypted in one run,
    // since the key state after the header carries on into the data. Its last byte is the CRC's
    // top byte because bit 3 stays clear.
    std::vector<uint8_t> header = RandomBytes(12, 9);
    header[11] = static_cast<uint8_t>(crc >> 24);
    data.insert(data.begin(), header.begin(), header.end());
    TPKWAREZipCryptor cryptor;
    cryptor.Init(password, true);
    cryptor.Encrypt(data.data(), data.size());
  }
  const std::string name = "f.txt";
  // The fields local and central headers share, from "version needed" to the name length.
  std::vector<uint8_t> common(22);
  Put16(common, 0, 20);
  Put16(common, 2, password.empty() ? 0 : 1);
  Put16(common, 4, deflated ? 8 : 0);
  Put32(common, 10, crc);
  // Counts the encryption header too: 5000 stored bytes with a password give 5012 here and 5000 in
  // the next field.
  Put32(common, 14, static_cast<uint32_t>(data.size()));
  Put32(common, 18, static_cast<uint32_t>(plain.size()));
  std::vector<uint8_t> zip(4);
  Put32(zip, 0, 0x04034b50);
  zip.insert(zip.end(), common.begin(), common.end());
  // Room for the name and extra lengths, which follow the 4-byte signature and the 22 shared bytes
  // and so sit at 26 and 28.
  zip.resize(zip.size() + 4);
  Put16(zip, 26, static_cast<uint16_t>(name.size()));
  Put16(zip, 28, static_cast<uint16_t>(localExtra));
  zip.insert(zip.end(), name.begin(), name.end());
  std::vector<uint8_t> extra(localExtra);
  // A field starts with a 2-byte id and a 2-byte size that leaves out these four bytes, so 24
  // bytes in all announce 20.
  if (localExtra >= 4) {
    Put16(extra, 0, 0xCAFE);  // a field no reader knows
    Put16(extra, 2, static_cast<uint16_t>(localExtra - 4));
  }
  zip.insert(zip.end(), extra.begin(), extra.end());
  zip.insert(zip.end(), data.begin(), data.end());
  const size_t central = zip.size();
  // Signature and "version made by" take 6 bytes; the 22 shared ones then end at 28, where the
  // name length belongs, and 18 more complete the 46-byte fixed part.
  zip.resize(central + 6);
  Put32(zip, central, 0x02014b50);
  Put16(zip, central + 4, 20);
  zip.insert(zip.end(), common.begin(), common.end());
  zip.resize(zip.size() + 18);  // extra and comment lengths, disk, attributes, offset 0
  Put16(zip, central + 28, static_cast<uint16_t>(name.size()));
  zip.insert(zip.end(), name.begin(), name.end());
  const size_t end = zip.size();
  zip.resize(end + 22);
  Put32(zip, end, 0x06054b50);
  Put16(zip, end + 8, 1);
  Put16(zip, end + 10, 1);
  // The directory runs from `central` up to this record, so its size is the difference of the two
  // offsets.
  Put32(zip, end + 12, static_cast<uint32_t>(end - central));
  Put32(zip, end + 16, static_cast<uint32_t>(central));
  return zip;
}

TEST(ZipArchiveTest, LocalExtraFieldOfAnyLengthIsSkipped) {
  // Small entries are read in one go with their local header, assuming its extra field is
  // about as long as the central one; a longer one must still lead to the right bytes.
  TempDir dir;
  // The text shrinks a lot when deflated while the noise does not, so both small and larger
  // compressed sizes are covered.
  const std::vector<uint8_t> text = Bytes(std::string(3000, 'a') + "tail");
  const std::vector<uint8_t> noise = RandomBytes(5000, 6);
  for (size_t localExtra : {size_t{0}, size_t{24}, size_t{300}, size_t{4000}, size_t{65535}}) {
    for (bool deflate : {false, true}) {
      for (const std::string password : {"", "pw"}) {
        for (const auto* plain : {&text, &noise}) {
          const auto zip = OneEntryArchive(*plain, deflate, password, localExtra);
          test::WriteFileBytes(dir / "one.zip", zip.data(), zip.size());
          const std::string row = "extra " + std::to_string(localExtra) + (deflate ? " deflated" : " stored") +
                                  (password.empty() ? " plain" : " encrypted") + " size " +
                                  std::to_string(plain->size());
          // An ArchiveError is caught per row, so that one failing combination is reported by name
          // and the others still run.
          try {
            EXPECT_EQ(ReadEntry(dir / "one.zip", "F.TXT", password), *plain) << row;
            if (!password.empty()) {
              EXPECT_EQ(ErrorOf(dir / "one.zip", "f.txt", "wrong"), "Wrong password or corrupted file") << row;
            }
          } catch (const ArchiveError& e) {
            ADD_FAILURE() << row << ": " << e.what();
          }
        }
      }
    }
  }
}

TEST(ZipArchiveTest, NotAnArchiveIsReportedWithoutError) {
  TempDir dir;
  auto noise = RandomBytes(100000, 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // A record signature too close to the end to hold a whole record does not count.
  const std::vector<uint8_t> lateSignature = Bytes(std::string(1000, 'x') + std::string("PK\x05\x06\0\0\0\0", 8));
  const std::vector<Case> cases = {
      {"empty", {}},
      {"21 bytes", RandomBytes(21, 3)},
      {"noise", noise},
      {"signature without room for the record", lateSignature},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(dir / "f", c.bytes.data(), c.bytes.size());
    OpenFile file(dir / "f");
    EXPECT_FALSE(IsValidArchive(file.fd())) << c.name;
    EXPECT_EQ(ErrorOf(dir / "f", "index.html"), "Error reading zip file") << c.name;
  }
  EXPECT_FALSE(IsValidArchive(-1));
}

TEST(ZipCryptorTest, DecryptsWhatItEncrypted) {
  // The length is given because this password contains a zero byte, which would otherwise end it
  // after three bytes.
  const std::vector<std::string> passwords = {"", "a", kPassword, std::string("\xE4\xB8\xAD\x00\xFF", 5),
                                              std::string(300, 'p')};
  const std::vector<std::vector<uint8_t>> buffers = {{}, {0}, Bytes("hello"), RandomBytes(100000, 4)};
  for (const auto& password : passwords) {
    for (const auto& plain : buffers) {
      auto data = plain;
      TPKWAREZipCryptor enc;
      enc.Init(password, true);
      enc.Encrypt(data.data(), data.size());
      // A very short buffer can encrypt to itself by chance, and the empty one always does, so the
      // difference is only checked on long data.
      if (plain.size() > 16) {
        EXPECT_NE(data, plain);
      }
      TPKWAREZipCryptor dec;
      dec.Init(password, false);
      // Decrypting in pieces of any size gives the same as in one go.
      size_t half = data.size() / 3;
      // The first piece is a third of the data: 1 and 4 bytes for "hello", 0 and 1 for a single
      // byte. The key state must carry over from one call to the next.
      dec.Decrypt(data.data(), half);
      dec.Decrypt(data.data() + half, data.size() - half);
      EXPECT_TRUE(data == plain) << "password size " << password.size() << ", buffer size " << plain.size();
    }
  }
}

TEST(ZipCryptorTest, InteroperatesWithInfoZip) {
  // Bytes encrypted by our cryptor in an archive of our writer, read by unzip.
  TempDir dir;
  std::vector<pack::ZipInput> inputs(1);
  inputs[0].name = "data.bin";
  inputs[0].data = RandomBytes(70000, 5);
  ASSERT_TRUE(pack::WriteEncryptedZip(inputs, "s3cret pass", dir / "a.zip").ok());
  // unzip checks the CRC and exits with a nonzero code on a mismatch. The password holds a space,
  // hence the quotes.
  ASSERT_EQ(Shell("cd " + ShellQuote(dir.path()) + " && unzip -q -P 's3cret pass' a.zip -d out"), 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "out/data.bin"), inputs[0].data);
}

}  // namespace
}  // namespace vela
