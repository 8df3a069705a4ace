// The control file "NewVersion.txt": its address, its versions and how it reads.
#include <gtest/gtest.h>

#include "update/UpdateControlFile.h"

namespace vela::update {
namespace {

// A slash is added only when the address does not already end in one. Nothing else is tidied:
// "a/b//" keeps both slashes, and an empty address becomes "/NewVersion.txt".
TEST(UpdateControlFile, AddressRule) {
  const struct {
    const char* updateUrl;
    const char* address;
  } cases[] = {
      {"http://example.org/app", "http://example.org/app/NewVersion.txt"},
      {"http://example.org/app/", "http://example.org/app/NewVersion.txt"},
      {"https://example.org", "https://example.org/NewVersion.txt"},
      {"http://example.org/a/b//", "http://example.org/a/b//NewVersion.txt"},
      {"", "/NewVersion.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updateUrl);
    EXPECT_EQ(ControlFileAddress(c.updateUrl), c.address);
  }
}

// The file name takes the place of the last part of the control file's address and is
// percent-encoded byte by byte as UTF-8, so 程 becomes %E7%A8%8B. A bare '?' or '#' would begin a
// query or fragment, and a bare '%' would read as the start of an escape.
TEST(UpdateControlFile, SiblingAddressEncodesTheFileName) {
  const struct {
    const char* control;
    const char* file;
    const char* address;
  } cases[] = {
      {"http://h/app/NewVersion.txt", "Demo", "http://h/app/Demo"},
      {"http://h/app/NewVersion.txt", "My App v2.run", "http://h/app/My%20App%20v2.run"},
      {"http://h/NewVersion.txt", "程序", "http://h/%E7%A8%8B%E5%BA%8F"},
      {"http://h/NewVersion.txt", "a?b#c%d", "http://h/a%3Fb%23c%25d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(SiblingAddress(c.control, c.file), c.address);
  }
}

// A version is exactly four decimal numbers from 0 to 65535. Leading zeros are accepted ("002" is
// 2), but spaces, signs and empty parts are not, and 65536 is refused instead of wrapping to 0.
TEST(UpdateControlFile, VersionText) {
  const struct {
    const char* text;
    bool ok;
    FileVersion version;
  } cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"65535.65535.65535.65535", true, {65535, 65535, 65535, 65535}},
      {"01.002.3.4", true, {1, 2, 3, 4}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.65536", false, {}},
      {"1.2..4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"1.2.3.-4", false, {}},
      {"1.2.3.x", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<FileVersion> v = ParseFileVersion(c.text);
    // This has to be an ASSERT: the dereference below is only valid once the presence of a value
    // matches the row.
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.version);
    }
  }
  EXPECT_EQ(FileVersionText({1, 20, 300, 4000}), "1.20.300.4000");
}

TEST(UpdateControlFile, NewerIsComparedNumberByNumber) {
  const struct {
    FileVersion offered;
    const char* running;
    bool newer;
  } cases[] = {
      {{1, 2, 3, 5}, "1.2.3.4", true},
      {{1, 2, 3, 4}, "1.2.3.4", false},
      {{1, 2, 3, 3}, "1.2.3.4", false},
      {{1, 10, 0, 0}, "1.9.9.9", true},  // 10 > 9, not "1" < "9" as text
      {{2, 0, 0, 0}, "1.65535.65535.65535", true},
      {{1, 2, 0, 0}, "1.10.0.0", false},
      {{0, 0, 0, 1}, "", true},  // a program without a version is 0.0.0.0
      {{0, 0, 0, 0}, "", false},
      {{9, 9, 9, 9}, "garbage", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FileVersionText(c.offered) + " against " + c.running);
    EXPECT_EQ(IsNewerVersion(c.offered, c.running), c.newer);
  }
}

TEST(UpdateControlFile, Reading) {
  const struct {
    const char* name;
    std::string text;
    bool ok;
    const char* version;  // or a part of the error
    // No value means the key is absent, which differs from a key with empty text. `newsize` makes
    // no such difference: it is empty text when the key is missing.
    std::optional<std::string> descr;
    const char* newsize;
  } cases[] = {
      {"plain", "[update]\ndescr=Fixes\nnewversion=1.2.3.4\nnewsize=100\n", true, "1.2.3.4", "Fixes", "100"},
      {"BOM and CR LF", "\xEF\xBB\xBF[update]\r\nnewversion=2.0.0.0\r\nnewsize=7\r\n", true, "2.0.0.0", std::nullopt,
       "7"},
      {"no line break at the end", "[update]\nnewversion=1.0.0.1", true, "1.0.0.1", std::nullopt, ""},
      {"names ignore case, spaces around", "[UpDate]\n  NewVersion =  3.1.4.1 \nDESCR= a b \n", true, "3.1.4.1", "a b",
       ""},
      {"comments and other sections", "; note\n[other]\nnewversion=9.9.9.9\n# x\n[update]\nnewversion=1.1.1.1\n", true,
       "1.1.1.1", std::nullopt, ""},
      {"first of repeated keys", "[update]\nnewversion=1.0.0.0\nnewversion=5.0.0.0\n", true, "1.0.0.0", std::nullopt,
       ""},
      {"quoted value", "[update]\nnewversion=\"1.2.3.4\"\ndescr=\"x\"\n", true, "1.2.3.4", "x", ""},
      {"escaped line breaks", "[update]\nnewversion=1.0.0.0\ndescr=one\\ntwo\\\\n\n", true, "1.0.0.0", "one\ntwo\\n",
       ""},
      {"broken UTF-8 is replaced",
       "[update]\nnewversion=1.0.0.0\ndescr=a\xFF"
       "b\n",
       true, "1.0.0.0",
       "a\xEF\xBF\xBD"
       "b",
       ""},
      {"Chinese text", "[update]\nnewversion=1.0.0.0\ndescr=修复\n", true, "1.0.0.0", "修复", ""},
      {"empty text", "", false, "no section [update]", std::nullopt, ""},
      {"not a control file", "<html>404</html>", false, "no section [update]", std::nullopt, ""},
      {"no newversion", "[update]\ndescr=x\n", false, "names no newversion", std::nullopt, ""},
      {"bad newversion", "[update]\nnewversion=1.2.x.4\n", false, "not a version", std::nullopt, ""},
      {"three-part newversion", "[update]\nnewversion=1.2.3\n", false, "not a version", std::nullopt, ""},
      {"newversion outside the section", "newversion=1.0.0.0\n[update]\n", false, "names no newversion", std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<UpdateControl> control = ParseControlFile(c.text);
    ASSERT_EQ(control.ok(), c.ok) << (control.ok() ? "" : control.error());
    if (!c.ok) {
      // Only a part of the message is compared, so its wording may change around that part.
      EXPECT_NE(control.error().find(c.version), std::string::npos) << control.error();
      continue;
    }
    EXPECT_EQ(FileVersionText(control->newversion), c.version);
    EXPECT_EQ(control->descr, c.descr);
    EXPECT_EQ(control->newsize, c.newsize);
  }
}

// Unlike `descr`, which is decoded and has broken UTF-8 replaced, `fields` keeps the raw bytes:
// the \n stays two characters and the 0xFF byte stays as it is. The update fixtures build the text
// to be signed from these fields, so a change to their form or order also changes what a signature
// covers.
TEST(UpdateControlFile, FieldsAreTheSectionsKeysAsWritten) {
  Result<UpdateControl> control = ParseControlFile(
      "[other]\nprogram=Elsewhere\n"
      "[Update]\r\n"
      "  NewVersion = 1.0.0.0 \r\n"
      "descr=\"one\\ntwo\"\r\n"
      "; a comment\r\n"
      "Extra=a\xFF"
      "b\r\n"
      "newversion=2.0.0.0\r\n"
      "signature=c2ln\r\n");
  ASSERT_TRUE(control.ok()) << control.error();
  EXPECT_EQ(control->fields, (std::vector<std::pair<std::string, std::string>>{{"newversion", "1.0.0.0"},
                                                                               {"descr", "one\\ntwo"},
                                                                               {"extra",
                                                                                "a\xFF"
                                                                                "b"},
                                                                               {"signature", "c2ln"}}))
      << "names in lower case, values trimmed and unquoted but not decoded, the first of repeated keys, keys the "
         "program does not know too, nothing from other sections";
}

// A missing and an empty description both mean there is nothing to show. An empty line inside the
// text is kept as an entry of its own, so paragraphs survive.
TEST(UpdateControlFile, WhatsNewLines) {
  UpdateControl control;
  EXPECT_FALSE(WhatsNewLines(control));  // no descr: the update offers none
  control.descr = "";
  EXPECT_FALSE(WhatsNewLines(control));
  control.descr = "one\ntwo\n\nfour";
  EXPECT_EQ(*WhatsNewLines(control), (std::vector<std::string>{"one", "two", "", "four"}));
}

TEST(UpdateControlFile, OfferNeedsEveryDownloadKey) {
  const std::string sha(64, 'a');
  // 64 bytes are 512 bits, and at 6 bits a character that takes 86 characters. The "==" added in
  // `good` fills this up to 88, a multiple of four; rows that append the signature without it
  // never get as far as a successful read.
  const std::string signature(86, 'A');  // Base64 of 64 zero bytes, without padding
  // The id is given in capitals, while the accepted offer is expected to hold it in lower case.
  const std::string id = "00112233445566778899AABBCCDDEEFF";
  const std::string good = "[update]\nnewversion=1.2.3.4\nfile=Demo\nnewsize=4096\nnewchecksum=" + sha +
                           "\nprogramid=" + id + "\nsignature=" + signature + "==\n";
  // This is valid up to and including the checksum, so rows built on it fail at the program id or
  // the signature. The rows also fix an order of checks: size, checksum, program id, signature. A
  // row with a bad size can therefore leave out the later keys and still get the size error.
  const std::string signedPart = "[update]\nnewversion=1.2.3.4\nfile=Demo\nnewsize=1\nnewchecksum=" + sha;
  const struct {
    const char* name;
    std::string text;
    const char* error;  // empty: accepted
  } cases[] = {
      {"complete", good, ""},
      {"no file", "[update]\nnewversion=1.2.3.4\nnewsize=1\nnewchecksum=" + sha + "\nsignature=" + signature,
       "names no file"},
      {"file with a folder", "[update]\nnewversion=1.2.3.4\nfile=../Demo\nnewsize=1\nnewchecksum=" + sha,
       "not a plain file name"},
      {"no newsize", "[update]\nnewversion=1.2.3.4\nfile=Demo\nnewchecksum=" + sha, "no newsize"},
      {"negative newsize", "[update]\nnewversion=1.2.3.4\nfile=Demo\nnewsize=-1\n", "not a byte count"},
      {"newsize with a unit", "[update]\nnewversion=1.2.3.4\nfile=Demo\nnewsize=10MB\n", "not a byte count"},
      {"zero newsize", "[update]\nnewversion=1.2.3.4\nfile=Demo\nnewsize=0\n", "out of range"},
      {"huge newsize", "[update]\nnewversion=1.2.3.4\nfile=Demo\nnewsize=999999999999\n", "out of range"},
      {"short checksum", "[update]\nnewversion=1.2.3.4\nfile=Demo\nnewsize=1\nnewchecksum=abc\n", "SHA-256"},
      {"checksum not hex", "[update]\nnewversion=1.2.3.4\nfile=Demo\nnewsize=1\nnewchecksum=" + std::string(64, 'g'),
       "SHA-256"},
      {"no program id", signedPart + "\nsignature=" + signature, "names no programid"},
      {"short program id", signedPart + "\nprogramid=0011\nsignature=" + signature, "programid is not 32"},
      {"program id not hex", signedPart + "\nprogramid=" + std::string(32, 'x'), "programid is not 32"},
      {"unsigned", signedPart + "\nprogramid=" + id, "not signed"},
      {"short signature", signedPart + "\nprogramid=" + id + "\nsignature=AAAA", "not 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<UpdateControl> control = ParseControlFile(c.text);
    // Each row parses without error, including the faulty ones; it is ReadOffer that refuses them.
    // A control file can thus be readable and still not be fit for a download.
    ASSERT_TRUE(control.ok()) << control.error();
    Result<UpdateOffer> offer = ReadOffer(*control);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(offer.ok()) << offer.error();
      EXPECT_EQ(offer->versionText, "1.2.3.4");
      EXPECT_EQ(offer->file, "Demo");
      EXPECT_EQ(offer->size, 4096u);
      EXPECT_EQ(offer->sha256Hex, sha);
      EXPECT_EQ(offer->programId, "00112233445566778899aabbccddeeff");
      // The offer holds the decoded bytes, not the Base64 text. "AAAA" decodes to just 3 bytes and
      // is refused for its length.
      EXPECT_EQ(offer->signature.size(), 64u);
    } else {
      ASSERT_FALSE(offer.ok());
      EXPECT_NE(offer.error().find(c.error), std::string::npos) << offer.error();
    }
  }
}

TEST(UpdateControlFile, WrittenFileReadsBack) {
  UpdateControl control;
  // The text mixes LF, CR LF and a lone CR with a real backslash. All three line breaks come back
  // as LF, and the backslash must not be taken for the start of an escape.
  control.descr = "Line one\nBack\\slash\r\nCR only\rend";
  control.date = "30/11/2025";
  control.time = "14:30";
  // Writing takes the version from this text, while reading fills the four numbers in
  // `newversion`; the check below therefore compares numbers.
  control.newversionText = "1.2.3.4";
  control.newsize = "123";
  control.newchecksum = std::string(64, 'f');
  control.file = "Demo App";
  control.program = "Demo App.exe";
  control.programid = std::string(32, 'a');
  // Formatting and parsing carry the signature as plain text without checking it, so a value far
  // too short for a real one passes through here.
  control.signature = "c2ln";
  const std::string text = FormatControlFile(control);
  // The first LF must be the one inside the first CR LF; an earlier bare LF would make the left
  // side smaller. Text without any line break fails too, because npos + 1 wraps to 0.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end in CR LF";
  Result<UpdateControl> back = ParseControlFile(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back->descr, "Line one\nBack\\slash\nCR only\nend");
  EXPECT_EQ(back->date, control.date);
  EXPECT_EQ(back->time, control.time);
  EXPECT_EQ(back->newversion, (FileVersion{1, 2, 3, 4}));
  EXPECT_EQ(back->newsize, control.newsize);
  EXPECT_EQ(back->newchecksum, control.newchecksum);
  EXPECT_EQ(back->file, control.file);
  EXPECT_EQ(back->program, control.program);
  EXPECT_EQ(back->programid, control.programid);
  EXPECT_EQ(back->signature, control.signature);
}

}  // namespace
}  // namespace vela::update
