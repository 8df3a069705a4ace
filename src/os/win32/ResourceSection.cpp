// The resources of a PE program file, read with Windows' own resource functions: the
// raw-data resources (RT_RCDATA) by name, and the version resource's fixed block, which
// has the layout of the version record (signature 0xFEEF04BD, structure version, then the
// most and least significant 32 bits of the file version). The file is mapped as data,
// never run.
#include <windows.h>

#include "os/win32/Wide.h"
#include "support/Resources.h"

namespace vela {
namespace {

class DataModule {
 public:
  explicit DataModule(const std::string& path)
      : handle_(::LoadLibraryExW(os::win32::Widen(path).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~DataModule() {
    if (handle_) ::FreeLibrary(handle_);
  }
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;
  HMODULE get() const { return handle_; }

 private:
  HMODULE handle_;
};

struct Collected {
  HMODULE module;
  std::vector<ResourceEntry>* entries;
};

BOOL CALLBACK CollectRawData(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  auto* collected = reinterpret_cast<Collected*>(param);
  // Resources named by number have no name of ours.
  if (IS_INTRESOURCE(name)) return TRUE;
  HRSRC found = ::FindResourceW(module, name, type);
  HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
  const auto* bytes = loaded ? static_cast<const uint8_t*>(::LockResource(loaded)) : nullptr;
  if (!bytes) return TRUE;
  ResourceEntry entry;
  entry.type = ResourceType::RawData;
  entry.name = os::win32::Narrow(name);
  entry.data.assign(bytes, bytes + ::SizeofResource(module, found));
  collected->entries->push_back(std::move(entry));
  return TRUE;
}

// The fixed block of the file's version resource (VerQueryValueW with the root block "\").
std::optional<std::vector<uint8_t>> FixedVersionBlock(const std::string& path) {
  const std::wstring wide = os::win32::Widen(path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> info(size);
  if (!::GetFileVersionInfoW(wide.c_str(), 0, size, info.data())) return std::nullopt;
  void* block = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(info.data(), L"\\", &block, &length) || !block || length < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(block);
  return std::vector<uint8_t>(bytes, bytes + length);
}

}  // namespace

std::optional<std::vector<ResourceEntry>> ReadResourceSection(const std::string& programPath) {
  DataModule module(programPath);
  if (!module.get()) return std::nullopt;
  std::vector<ResourceEntry> entries;
  Collected collected{module.get(), &entries};
  // A program without raw-data resources is no error: the enumeration just finds none.
  ::EnumResourceNamesW(module.get(), RT_RCDATA, CollectRawData, reinterpret_cast<LONG_PTR>(&collected));
  if (std::optional<std::vector<uint8_t>> version = FixedVersionBlock(programPath)) {
    ResourceEntry entry;
    entry.type = ResourceType::Version;
    entry.name = kVersionResourceName;
    entry.data = std::move(*version);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Windows reads PE programs itself; a reader registered for them has nothing to add.
void SetForeignProgramReader(ForeignProgramReader) {}

// Windows' own lookup: FindResourceW, whose names are case-insensitive (a resource
// compiler stores them in upper case).
std::optional<std::vector<uint8_t>> LoadResourceFromFile(const std::string& programPath, std::string_view name,
                                                         ResourceType type) {
  if (type == ResourceType::Version) {
    if (name != kVersionResourceName) return std::nullopt;
    return FixedVersionBlock(programPath);
  }
  if (type != ResourceType::RawData || name.empty()) return std::nullopt;
  DataModule module(programPath);
  if (!module.get()) return std::nullopt;
  const std::wstring wide = os::win32::Widen(name);
  HRSRC found = ::FindResourceW(module.get(), wide.c_str(), RT_RCDATA);
  HGLOBAL loaded = found ? ::LoadResource(module.get(), found) : nullptr;
  const auto* bytes = loaded ? static_cast<const uint8_t*>(::LockResource(loaded)) : nullptr;
  if (!bytes) return std::nullopt;
  return std::vector<uint8_t>(bytes, bytes + ::SizeofResource(module.get(), found));
}

}  // namespace vela
