// vela-rsrc: makes and shows resource tables (docs/resources.md).
//
//   vela-rsrc table <out> [--version a.b.c.d] [--raw NAME=FILE]... [--icon NAME=FILE]...
//       writes a table file with the given resources, for objcopy --add-section .rsrc=<out>
//   vela-rsrc list <program>
//       prints the resources in a program's .rsrc section: type, size, name
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "pack/ResourceWriter.h"
#include "support/Helpers.h"
#include "support/Resources.h"

namespace {

int Usage() {
  std::cerr << "usage: vela-rsrc table <out> [--version a.b.c.d] [--raw NAME=FILE]... [--icon NAME=FILE]...\n"
               "       vela-rsrc list <program>\n";
  return 2;
}

// An empty file counts as success and leaves out empty; a path that cannot be opened returns false
// and leaves out as it was.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// "a.b.c.d" with one to four numbers of 0..65535; missing numbers are 0.
bool ParseVersion(const std::string& text, uint16_t (&parts)[4]) {
  size_t pos = 0;
  // Zeroed up front because the loop returns at the last number it finds: "1.2" fills two parts
  // and leaves {1, 2, 0, 0}.
  for (int i = 0; i < 4; ++i) parts[i] = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = text.find('.', pos);
    std::string part = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // An empty part covers "", "1..2" and a trailing dot as in "1.". The limit of five digits
    // keeps std::stoul from throwing on a huge number; 65536 to 99999 still pass here and are
    // refused by the range check.
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long value = std::stoul(part);
    if (value > 65535) return false;
    parts[i] = static_cast<uint16_t>(value);
    if (end == std::string::npos) return true;
    pos = end + 1;
  }
  // Reached when a dot follows the fourth number, as in "1.2.3.4.5": a fifth part is refused, not
  // dropped.
  return false;
}

const char* TypeName(vela::ResourceType type) {
  switch (type) {
    case vela::ResourceType::RawData:
      return "raw";
    case vela::ResourceType::Icon:
      return "icon";
    case vela::ResourceType::Version:
      return "version";
  }
  return "other";
}

// Arguments after the output path are read in pairs, an option and its value, and the entries keep
// the order of the command line. A malformed command line returns 2 through Usage(), other
// failures return 1.
int MakeTable(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string out = argv[2];
  std::vector<vela::ResourceEntry> entries;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    // Advancing i here consumes the value, so the loop's own step lands on the next option.
    const std::string value = argv[++i];
    if (option == "--version") {
      uint16_t v[4];
      if (!ParseVersion(value, v)) {
        std::cerr << "vela-rsrc: not a version a.b.c.d: " << value << "\n";
        return 1;
      }
      entries.push_back({vela::ResourceType::Version, vela::kVersionResourceName,
                         vela::pack::MakeVersionRecord(v[0], v[1], v[2], v[3])});
    } else if (option == "--raw" || option == "--icon") {
      // The split is at the first '=', so a file path may contain that character but a resource
      // name may not: "logo=a=b.png" names logo and reads a=b.png.
      const size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return Usage();
      vela::ResourceEntry entry;
      entry.type = option == "--raw" ? vela::ResourceType::RawData : vela::ResourceType::Icon;
      entry.name = value.substr(0, eq);
      if (!ReadFile(value.substr(eq + 1), entry.data)) {
        std::cerr << "vela-rsrc: cannot read " << value.substr(eq + 1) << "\n";
        return 1;
      }
      entries.push_back(std::move(entry));
    } else {
      return Usage();
    }
  }
  // The whole set is checked before the output is opened, because opening truncates it; a refused
  // set leaves an earlier table in place.
  if (vela::Status check = vela::CheckResourceEntries(entries); !check.ok()) {
    std::cerr << "vela-rsrc: " << check.error() << "\n";
    return 1;
  }
  const std::vector<uint8_t> table = vela::BuildResourceTable(entries);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
  // Closing flushes what is still buffered, and a failed flush, for example on a full disk, shows
  // in the stream state only afterwards. Testing before the close could miss it.
  file.close();
  if (!file) {
    std::cerr << "vela-rsrc: cannot write " << out << "\n";
    // A partly written table must not stay behind, where a later build step could take it for a
    // complete one.
    std::remove(out.c_str());
    return 1;
  }
  return 0;
}

// Prints one tab-separated line per entry, then the version text if there is one. A program with a
// readable section but no version text still gives 0.
int List(int argc, char** argv) {
  if (argc != 3) return Usage();
  const auto entries = vela::ReadResourceSection(argv[2]);
  if (!entries) {
    std::cerr << "vela-rsrc: no readable resource section in " << argv[2] << "\n";
    return 1;
  }
  for (const vela::ResourceEntry& e : *entries)
    std::cout << TypeName(e.type) << "\t" << e.data.size() << "\t" << e.name << "\n";
  const std::string version = vela::GetFileVersionText(argv[2]);
  if (!version.empty()) std::cout << "file version " << version << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "table") return MakeTable(argc, argv);
  if (command == "list") return List(argc, argv);
  return Usage();
}
