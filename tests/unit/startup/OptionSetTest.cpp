// Option set reading rules and the option blob, the cases that hold on every system
// (OptionBlobSystemTest.cpp has those that need a POSIX system's tools).
#include <gtest/gtest.h>

#include "build_settings.h"
#include "pack/OptionEncoder.h"
#include "startup/JsonObject.h"
#include "startup/OptionBlob.h"
#include "support/Base64.h"

namespace vela {
namespace {

constexpr char kKey[] = "Test-Key-Text-16";
constexpr char kIv[] = "Test-IV--Text-16";

Result<OptionSet> Decode(const std::string& json) {
  Result<std::string> blob = pack::EncodeOptionBlob(json, kKey, kIv);
  EXPECT_TRUE(blob.ok());
  std::vector<uint8_t> bytes(blob->begin(), blob->end());
  return DecodeOptionBlob(bytes, kKey, kIv);
}

TEST(OptionSet, ReadingRulesOfTheFourKinds) {
  struct Case {
    const char* json;
    void (*check)(const OptionSet&);
  };
  const Case cases[] = {
      {R"({"EX_Init_Width": 1024, "EX_init_Height": 768})",
       [](const OptionSet& o) {
         EXPECT_EQ(o.EX_Init_Width, 1024);
         EXPECT_EQ(o.EX_init_Height, 768);
       }},
      {R"({"EX_Init_Width": 1024, "EX_Init_Height": 768})", [](const OptionSet& o) { EXPECT_EQ(o.EX_init_Height, 0); }},
      {R"({"EX_TabStyle": "true", "EX_Keep_on_top": 1})",
       [](const OptionSet& o) {
         EXPECT_FALSE(o.EX_TabStyle);
         EXPECT_FALSE(o.EX_Keep_on_top);
       }},
      {R"({"EX_TabStyle": true})", [](const OptionSet& o) { EXPECT_TRUE(o.EX_TabStyle); }},
      {R"({"EX_Title_String": 42, "EX_Version": 1.50})",
       [](const OptionSet& o) {
         EXPECT_EQ(o.EX_Title_String, "42");
         EXPECT_EQ(o.EX_Version, "1.50");
       }},
      {R"({"EX_Language_ID": 2, "EX_Language_ID": 1})", [](const OptionSet& o) { EXPECT_EQ(o.EX_Language_ID, 2); }},
      {R"({"EX_BuildTime": 45000.5})",
       [](const OptionSet& o) { EXPECT_EQ(FormatDateTime(o.EX_BuildTime), "2023-03-15 12:00:00"); }},
      {R"({"Unknown": [1, {"x": 2}], "EX_SoftName": "Démo 演示", "EX_Hotkey": -2147483648})",
       [](const OptionSet& o) {
         EXPECT_EQ(o.EX_SoftName, "Démo 演示");
         EXPECT_EQ(o.EX_Hotkey, INT32_MIN);
       }},
      {R"({"EX_Language_ID": "2", "EX_is_URL": null, "EX_Web_URL_File": true, "EX_BuildTime": "x"})",
       [](const OptionSet& o) {
         EXPECT_EQ(o.EX_Language_ID, 0);
         EXPECT_FALSE(o.EX_is_URL);
         EXPECT_EQ(o.EX_Web_URL_File, "");
         EXPECT_EQ(o.EX_BuildTime, 0.0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<OptionSet> o = Decode(c.json);
    ASSERT_TRUE(o.ok()) << o.error();
    c.check(*o);
  }
}

TEST(OptionSet, FatalCasesNameTheFailure) {
  const struct {
    const char* json;
    const char* needle;
  } cases[] = {
      {"[1,2]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {R"({"EX_Init_Width": 1.5})", "'1.5' is not a valid integer"},
      {R"({"EX_Hotkey": 1e3})", "'1e3' is not a valid integer"},
      {R"({"EX_SplashDelay": 2147483648})", "'2147483648' is not a valid integer"},
  };
  for (const auto& c : cases) {
    Result<OptionSet> o = Decode(c.json);
    ASSERT_FALSE(o.ok()) << c.json;
    EXPECT_NE(o.error().find(c.needle), std::string::npos) << c.json << " -> " << o.error();
  }
}

TEST(OptionBlob, DamageAndWrongKeysGiveDefaultsSilently) {
  Result<std::string> blob = pack::EncodeOptionBlob(R"({"EX_Title_String": "Hello"})", kKey, kIv);
  ASSERT_TRUE(blob.ok());
  const auto decode = [](const std::string& text, const char* key, const char* iv) {
    return DecodeOptionBlob(std::vector<uint8_t>(text.begin(), text.end()), key, iv);
  };
  Result<OptionSet> good = decode(*blob, kKey, kIv);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->EX_Title_String, "Hello");

  std::string flipped = *blob;
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  std::string noBreaks = *blob;
  std::erase(noBreaks, '\r');
  std::erase(noBreaks, '\n');
  // Valid JSON with the title beside an array nested `depth` levels deep.
  const auto nested = [](size_t depth) {
    Result<std::string> b = pack::EncodeOptionBlob(
        R"({"EX_Title_String": "Hello", "x": )" + std::string(depth, '[') + std::string(depth, ']') + "}", kKey, kIv);
    EXPECT_TRUE(b.ok());
    return b.ok() ? *b : std::string();
  };
  const struct {
    const char* name;
    std::string text;
    const char* key;
    const char* iv;
    const char* title;
  } cases[] = {
      {"one changed character", flipped, kKey, kIv, ""},
      {"wrong key", *blob, "Wrong-Key-Text16", kIv, ""},
      {"wrong IV", *blob, kKey, "Wrong-IV-Text-16", ""},
      {"too short", "QUJD", kKey, kIv, ""},
      {"empty", "", kKey, kIv, ""},
      {"without line breaks", noBreaks, kKey, kIv, "Hello"},
      {"nested as deep as allowed", nested(kMaxJsonDepth - 1), kKey, kIv, "Hello"},
      {"nested one level too deep", nested(kMaxJsonDepth), kKey, kIv, ""},
      {"nested 300000 levels deep", nested(300000), kKey, kIv, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OptionSet> o = decode(c.text, c.key, c.iv);
    ASSERT_TRUE(o.ok()) << c.name;
    EXPECT_EQ(o->EX_Title_String, c.title) << c.name;
  }
  EXPECT_TRUE(DecodeOptionBlob(std::nullopt, kKey, kIv).ok());
}

TEST(OptionBlob, EncoderWritesLinesOf76WithPaddingRemovedOnDecode) {
  std::string json(200, ' ');
  json.replace(0, 2, "{}");
  Result<std::string> blob = pack::EncodeOptionBlob(json, kKey, kIv);
  ASSERT_TRUE(blob.ok());
  size_t start = 0;
  for (size_t pos; (pos = blob->find("\r\n", start)) != std::string::npos; start = pos + 2) EXPECT_EQ(pos - start, 76u);
  std::vector<uint8_t> raw = Base64Decode(*blob);
  EXPECT_EQ(raw.size(), 208u + 16u);  // 200 bytes padded to 208, then the tag
  Result<DecryptedBlob> plain = DecryptTaggedBlob(raw, kKey, kIv);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->tagMatched);
  EXPECT_EQ(plain->plaintext.substr(200), std::string(8, '\0'));
}

TEST(OptionBlob, CiphertextOfWrongLengthWithGoodTagIsFatal) {
  std::vector<uint8_t> cipher(20, 0x5A);
  std::vector<uint8_t> tag = BlobTag(cipher.data(), cipher.size());
  cipher.insert(cipher.end(), tag.begin(), tag.end());
  std::string text = Base64Encode(cipher.data(), cipher.size(), 76);
  Result<OptionSet> o = DecodeOptionBlob(std::vector<uint8_t>(text.begin(), text.end()), kKey, kIv);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error(), "Invalid Buffer Size for Decryption");
}

}  // namespace
}  // namespace vela
