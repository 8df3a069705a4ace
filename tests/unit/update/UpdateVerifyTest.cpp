// The checks behind an update: hashes, signatures and the key a program trusts.
#include <gtest/gtest.h>

#include "UpdateTestSupport.h"

namespace vela::update {
namespace {

TEST(UpdateVerify, Sha256OfKnownTexts) {
  const struct {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Sha256 whole;
    whole.Update(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    Sha256Digest d = whole.Final();
    EXPECT_EQ(HexText(d.data(), d.size()), c.hex);
  }
  // In pieces as in one go.
  Sha256 pieces;
  pieces.Update(reinterpret_cast<const uint8_t*>("a"), 1);
  pieces.Update(reinterpret_cast<const uint8_t*>("bc"), 2);
  Sha256Digest d = pieces.Final();
  EXPECT_EQ(HexText(d.data(), d.size()), cases[1].hex);
}

TEST(UpdateVerify, PublicKeyHex) {
  const std::string good(64, 'A');
  EXPECT_TRUE(ParsePublicKeyHex(good).ok());
  EXPECT_TRUE(ParsePublicKeyHex("  " + good + "\n").ok());
  EXPECT_FALSE(ParsePublicKeyHex(good.substr(2)).ok());
  EXPECT_FALSE(ParsePublicKeyHex(good + "00").ok());
  EXPECT_FALSE(ParsePublicKeyHex(std::string(63, 'a') + "z").ok());
  EXPECT_FALSE(ParsePublicKeyHex("").ok());
}

TEST(UpdateVerify, SignedTextIsTheWholeSectionInCanonicalForm) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields fields = {{"newversion", "1.2.3.4"}, {"descr", "First\\nSecond"}, {"signature", "c2ln"},
                         {"programid", "00ff"},     {"file", "Demo-1.2.3.4"},    {"newsize", "12"}};
  EXPECT_EQ(SignedControlText(fields),
            "Vela_Run update 2\n"
            "descr=First\\nSecond\n"
            "file=Demo-1.2.3.4\n"
            "newsize=12\n"
            "newversion=1.2.3.4\n"
            "programid=00ff\n")
      << "sorted by name, the signature left out";
  Fields reordered(fields.rbegin(), fields.rend());
  EXPECT_EQ(SignedControlText(reordered), SignedControlText(fields)) << "the order in the file does not count";
}

TEST(UpdateVerify, SignatureCoversEveryKey) {
  test::TempDir dir;
  test::KeyPair author = test::MakeKeyPair(dir.path(), "author");
  test::KeyPair other = test::MakeKeyPair(dir.path(), "other");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields fields = {{"descr", "New"},      {"newversion", "1.2.3.4"}, {"newsize", "100"},
                         {"newchecksum", "ab"}, {"file", "Demo-1.2.3.4"},  {"program", "Demo"},
                         {"programid", "0011"}};
  const std::string signedText = SignedControlText(fields);
  Result<std::vector<uint8_t>> signature = pack::SignEd25519(author.signing, signedText);
  ASSERT_TRUE(signature.ok());
  EXPECT_TRUE(VerifyEd25519(author.publicKey(), signedText, *signature));

  const auto changed = [&](const std::string& key, const std::optional<std::string>& value) {
    Fields out;
    bool found = false;
    for (const auto& [k, v] : fields) {
      if (k != key) {
        out.emplace_back(k, v);
      } else if (value) {
        out.emplace_back(k, *value);
        found = true;
      } else {
        found = true;
      }
    }
    if (!found && value) out.emplace_back(key, *value);
    return SignedControlText(out);
  };
  const struct {
    const char* name;
    PublicKey key;
    std::string text;
  } refused[] = {
      {"another key", other.publicKey(), signedText},
      {"other size", author.publicKey(), changed("newsize", "68719476736")},
      {"other what's new", author.publicKey(), changed("descr", "Click here")},
      {"what's new removed", author.publicKey(), changed("descr", std::nullopt)},
      {"other content", author.publicKey(), changed("newchecksum", "cd")},
      {"other file", author.publicKey(), changed("file", "Demo2")},
      {"other version", author.publicKey(), changed("newversion", "1.2.3.5")},
      {"other program", author.publicKey(), changed("program", "Other")},
      {"other program id", author.publicKey(), changed("programid", "0012")},
      {"a key added", author.publicKey(), changed("unconditional", "1")},
      {"the earlier form of the signed text", author.publicKey(),
       "Vela_Run update 1\nsha256=ab\nfile=Demo-1.2.3.4\nversion=1.2.3.4\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(VerifyEd25519(c.key, c.text, *signature));
  }
  std::vector<uint8_t> flipped = *signature;
  flipped[10] ^= 1;
  EXPECT_FALSE(VerifyEd25519(author.publicKey(), signedText, flipped));
  EXPECT_FALSE(VerifyEd25519(author.publicKey(), signedText, {}));
}

TEST(UpdateVerify, ProgramIdOfTheProgramFile) {
  test::TempDir dir;
  test::MakeProgram(dir / "WithId", "1.0.0.0", std::nullopt, 0, 1, "00112233445566778899AABBCCDDEEFF");
  test::MakeProgram(dir / "WithoutId", "1.0.0.0", std::nullopt, 0, 1, "");
  test::MakeProgram(dir / "ShortId", "1.0.0.0", std::nullopt, 0, 1, "0011");
  Result<std::string> id = ProgramIdOf(dir / "WithId");
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "00112233445566778899aabbccddeeff");
  EXPECT_NE(ProgramIdOf(dir / "WithoutId").error().find("no program id"), std::string::npos);
  EXPECT_NE(ProgramIdOf(dir / "ShortId").error().find("damaged"), std::string::npos);
  EXPECT_TRUE(IsProgramIdText("00112233445566778899AABBCCDDEEFF"));
  EXPECT_FALSE(IsProgramIdText("00112233445566778899AABBCCDDEEF"));
  EXPECT_FALSE(IsProgramIdText("00112233445566778899AABBCCDDEEFG"));
}

TEST(UpdateVerify, KeyOfTheProgramThenOfTheBuild) {
  test::TempDir dir;
  const PublicKey carried = {1, 2, 3};
  const std::string buildHex(64, 'b');
  const std::string withKey = dir / "with-key";
  const std::string withoutKey = dir / "without-key";
  const std::string damaged = dir / "damaged";
  test::MakeProgram(withKey, "1.0.0.0", carried);
  test::MakeProgram(withoutKey, "1.0.0.0", std::nullopt);
  ASSERT_TRUE(
      pack::WriteResourceSection("/bin/true", damaged, {{ResourceType::RawData, kUpdateKeyResourceName, {1, 2, 3}}})
          .ok());

  const struct {
    const char* name;
    std::string program;
    std::string buildHex;
    std::optional<PublicKey> key;  // nothing: refused
    const char* error;
  } cases[] = {
      {"the program's key wins", withKey, buildHex, carried, ""},
      {"the program's key alone", withKey, "", carried, ""},
      {"the build's key", withoutKey, buildHex, *ParsePublicKeyHex(buildHex), ""},
      {"neither", withoutKey, "", std::nullopt, "neither"},
      {"bad build setting", withoutKey, "xyz", std::nullopt, "build's update key is not valid"},
      {"damaged resource", damaged, buildHex, std::nullopt, "damaged"},
      {"no program file", dir / "missing", "", std::nullopt, "neither"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PublicKey> key = UpdatePublicKeyOf(c.program, c.buildHex);
    ASSERT_EQ(key.ok(), c.key.has_value()) << (key.ok() ? "" : key.error());
    if (c.key)
      EXPECT_EQ(*key, *c.key);
    else
      EXPECT_NE(key.error().find(c.error), std::string::npos) << key.error();
  }
}

}  // namespace
}  // namespace vela::update
