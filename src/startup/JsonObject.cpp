#include "startup/JsonObject.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

namespace vela {

const JsonValue* JsonValue::Find(std::string_view key) const {
  for (size_t i = 0; i < memberNames.size(); ++i)
    if (memberNames[i] == key) return &memberValues[i];
  return nullptr;
}

namespace {

// Builds JsonValue trees from SAX events. A stack of open containers; the key of the
// next object member waits in `pendingKey_`.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  bool Null() { return Add(JsonValue{}); }
  bool Bool(bool b) {
    JsonValue v;
    v.kind = JsonValue::Kind::Bool;
    v.boolean = b;
    return Add(std::move(v));
  }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    JsonValue v;
    v.kind = JsonValue::Kind::Number;
    v.text.assign(str, length);
    return Add(std::move(v));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text.assign(str, length);
    return Add(std::move(v));
  }
  bool StartObject() { return Open(JsonValue::Kind::Object); }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    pendingKey_.assign(str, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(JsonValue::Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  std::optional<JsonValue> TakeRoot() { return std::move(root_); }

 private:
  struct Frame {
    JsonValue value;
    std::string key;  // the key under which this container is stored in its parent
  };

  bool Open(JsonValue::Kind kind) {
    // Freeing a value recurses once per level, so a text nested a few hundred thousand
    // levels deep would overflow the stack. Deeper text than any real option set needs
    // counts as not JSON.
    if (stack_.size() >= kMaxJsonDepth) return false;
    Frame frame;
    frame.value.kind = kind;
    frame.key = std::move(pendingKey_);
    stack_.push_back(std::move(frame));
    return true;
  }
  bool Close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    pendingKey_ = std::move(frame.key);
    return Add(std::move(frame.value));
  }
  bool Add(JsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    JsonValue& parent = stack_.back().value;
    if (parent.kind == JsonValue::Kind::Object) {
      parent.memberNames.push_back(std::move(pendingKey_));
      parent.memberValues.push_back(std::move(v));
    } else {
      parent.items.push_back(std::move(v));
    }
    pendingKey_.clear();
    return true;
  }

  std::vector<Frame> stack_;
  std::string pendingKey_;
  std::optional<JsonValue> root_;
};

}  // namespace

std::optional<JsonValue> ParseJson(std::string_view text) {
  Builder builder;
  rapidjson::Reader reader;
  rapidjson::MemoryStream ms(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
  if (!reader.Parse<kFlags>(is, builder)) return std::nullopt;
  return builder.TakeRoot();
}

}  // namespace vela
