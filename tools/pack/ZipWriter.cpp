/*
 * Builds a ZIP archive from files or blocks of bytes, encrypted when there is a password, and
 * collects such inputs from a folder or an existing zip. WriteArchive checks the names and adds up
 * the sizes; WriteEntry then reads each input twice, once for CRC and size and once to write it,
 * and returns a Written record from which WriteCentralDirectory makes the index at the end. Output
 * keeps the position that the recorded offsets come from. Failures travel as a thrown WriteFailure
 * and become a Status in WriteEncryptedZip. Long entries get resume points, kept in their central
 * records, so that a reader can start in the middle.
 */
#include "pack/ZipWriter.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "content/ZipArchive.h"
#include "content/ZipSeek.h"
#include "support/CodePage.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/LittleEndian.h"
#include "support/ReplacementFile.h"

namespace vela::pack {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEocdSig = 0x06054b50;
constexpr uint32_t kZip64EocdSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
// The largest value of a 32-bit ZIP field, which is also the marker for "see the Zip64 field". A
// size or offset equal to it needs Zip64 as well, hence the >= tests below.
constexpr uint64_t k32Max = 0xFFFFFFFF;
constexpr size_t kChunk = 1 << 20;
constexpr int kDeflateLevel = 6;
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint16_t kMadeByUnix = (3 << 8) | 63;  // Unix attributes, APPNOTE 6.3

// A failure while writing; becomes the Status text at the boundary.
struct WriteFailure {
  std::string text;
};

[[noreturn]] void Throw(std::string text) { throw WriteFailure{std::move(text)}; }

// Collects a header in memory, each number little-endian at a fixed width whatever the host's byte
// order, so that the header goes out in one write.
class Bytes {
 public:
  void u16(uint16_t v) { Le(v, 2); }
  void u32(uint32_t v) { Le(v, 4); }
  void u64(uint64_t v) { Le(v, 8); }
  void text(std::string_view s) { data.insert(data.end(), s.begin(), s.end()); }
  std::vector<uint8_t> data;

 private:
  void Le(uint64_t v, int width) { AppendLe(data, v, width); }
};

// The archive file: sequential writes, with patches of already written headers.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  uint64_t pos() const { return pos_; }
  // An append is a patch at the current end, after which the position moves. PatchAt alone leaves
  // the position as it is, so a header can be corrected without disturbing the next write.
  void Write(const uint8_t* p, size_t n) {
    PatchAt(pos_, p, n);
    pos_ += n;
  }
  void Write(const Bytes& b) { Write(b.data.data(), b.data.size()); }
  void PatchAt(uint64_t offset, const uint8_t* p, size_t n) {
    if (!WriteFullyAt(fd_, p, n, static_cast<off_t>(offset))) Throw("cannot write the archive: " + ErrnoText());
  }

 private:
  int fd_;
  uint64_t pos_ = 0;
};

// Reads an input in chunks: the file named by sourcePath, or the bytes in data.
class InputReader {
 public:
  // Keeps a reference, so the ZipInput must outlive the reader. An empty sourcePath selects the
  // bytes in data, even when there are none: that is an entry of length 0.
  explicit InputReader(const ZipInput& input) : input_(input) {
    if (!input.sourcePath.empty()) {
      fd_ = std::make_unique<UniqueFd>(::open(input.sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd_->get() < 0) Throw("cannot open " + input.sourcePath + ": " + ErrnoText());
    }
  }
  // Next chunk into `buffer`; 0 at the end.
  size_t Next(uint8_t* buffer, size_t size) {
    if (!fd_) {
      size_t n = std::min(size, input_.data.size() - pos_);
      if (n > 0) std::memcpy(buffer, input_.data.data() + pos_, n);
      pos_ += n;
      return n;
    }
    // A read may return less than was asked for; the short chunk is passed on as it is, and
    // callers take nothing but 0 as the end.
    while (true) {
      ssize_t n = ::read(fd_->get(), buffer, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Throw("cannot read " + input_.sourcePath + ": " + ErrnoText());
      return static_cast<size_t>(n);
    }
  }
  // Modification time of the source file; now for bytes in memory.
  time_t ModTime() const {
    struct stat st {};
    if (fd_ && ::fstat(fd_->get(), &st) == 0) return st.st_mtime;
    return ::time(nullptr);
  }

 private:
  const ZipInput& input_;
  std::unique_ptr<UniqueFd> fd_;
  size_t pos_ = 0;
};

struct Scan {
  uint64_t size = 0;
  uint32_t crc = 0;
};

// The CRC is carried from chunk to chunk starting at 0, so an empty input gives CRC 0 and size 0.
// The buffer is scratch space and its old content is lost.
Scan ScanInput(const ZipInput& input, std::vector<uint8_t>& buffer) {
  InputReader reader(input);
  Scan scan;
  while (size_t n = reader.Next(buffer.data(), buffer.size())) {
    scan.crc = static_cast<uint32_t>(crc32_z(scan.crc, buffer.data(), n));
    scan.size += n;
  }
  return scan;
}

// Packs local time into the two 16-bit MS-DOS fields, with seconds halved to fit 5 bits. 13:45:30
// on 9 March 2024 gives the time 13<<11 | 45<<5 | 15 = 28079 and the date 44<<9 | 3<<5 | 9 =
// 22633. An earlier year than 1980 becomes midnight on 1 January 1980.
void DosDateTime(time_t t, uint16_t& dosTime, uint16_t& dosDate) {
  struct tm tm {};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) {  // MS-DOS dates begin in 1980
    tm = {};
    tm.tm_year = 80;
    tm.tm_mday = 1;
  }
  dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dosDate = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// What WriteEntry learned about an entry and the central directory must repeat. The offset is that
// of the local header; compressed counts the encryption header too.
struct Written {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  bool zip64Local = false;
  std::vector<uint8_t> seekExtra;  // the resume-point table for the central record, or empty
};

// Owns a deflate stream and frees it on every way out, including a WriteFailure thrown in
// mid-entry. It cannot be copied because zlib's internal state belongs to this one z_stream.
class Deflater {
 public:
  Deflater() {
    // Negative window bits ask zlib for raw deflate without its own header and checksum, which is
    // the form a ZIP entry holds.
    if (deflateInit2(&zs_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      Throw("cannot start the compressor");
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
};

// Files whose content is compressed already (video, audio, pictures other than SVG and BMP,
// web fonts, archives): deflating them again gains nearly nothing and costs every read.
// They are stored, and a stored entry resumes anywhere with the decryption keys alone.
bool IsAlreadyCompressed(std::string_view name) {
  static constexpr std::string_view kExtensions[] = {
      "mp4",  "m4v",   "mov",  "webm", "mkv", "ogv", "avi", "mpg",  "mpeg", "3gp",  "mp3",  "m4a",  "aac",
      "oga",  "ogg",   "opus", "flac", "wma", "png", "jpg", "jpeg", "gif",  "webp", "avif", "heic", "jxl",
      "woff", "woff2", "zip",  "gz",   "tgz", "bz2", "xz",  "7z",   "rar",  "zst",  "br"};
  // The dot must belong to the last part of the path: "v1.zip/readme" has no extension here, while
  // "a/photo.JPG" gives "jpg" and "x.tar.gz" gives "gz".
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

// Writes one entry: local header, encryption header, deflated (or stored) and encrypted data. The CRC
// is known from a first pass over the input, so the check byte is the CRC's high byte and no
// data descriptor is needed; the compressed size is patched into the local header after.
Written WriteEntry(Output& out, const ZipInput& input, const std::string& ansiPassword, std::vector<uint8_t>& inBuf,
                   std::vector<uint8_t>& outBuf, uint64_t& done, uint64_t total, const ProgressFn& progress) {
  const Scan scan = ScanInput(input, inBuf);
  Written w;
  w.name = input.name;
  w.crc = scan.crc;
  w.size = scan.size;
  w.offset = out.pos();
  // An empty input is stored, because even an empty deflate stream takes up bytes.
  w.method = scan.size == 0 || IsAlreadyCompressed(input.name) ? 0 : 8;
  // Without a password the entry is plain: no flag bit, no 12-byte header, and emit writes the
  // bytes unchanged.
  const bool encrypted = !ansiPassword.empty();
  w.flags = kFlagUtf8 | (encrypted ? kFlagEncrypted : 0);
  // Deflate output stays below compressBound; Zip64 fields when it could pass 4 GiB.
  w.zip64Local = compressBound(static_cast<uLong>(scan.size)) + 12 >= k32Max;

  // The second pass needs a reader of its own, since the first one has run to the end. Whether the
  // input is still the same is checked after the data is written.
  InputReader reader(input);
  DosDateTime(reader.ModTime(), w.time, w.date);

  Bytes local;
  local.u32(kLocalSig);
  local.u16(w.zip64Local ? 45 : 20);
  local.u16(w.flags);
  local.u16(w.method);
  local.u16(w.time);
  local.u16(w.date);
  local.u32(w.crc);
  local.u32(w.zip64Local ? k32Max : 0);  // compressed size, patched below
  local.u32(w.zip64Local ? k32Max : static_cast<uint32_t>(w.size));
  local.u16(static_cast<uint16_t>(w.name.size()));
  local.u16(w.zip64Local ? 20 : 0);
  local.text(w.name);
  if (w.zip64Local) {
    local.u16(0x0001);
    local.u16(16);
    local.u64(w.size);
    local.u64(0);  // compressed size, patched below
  }
  out.Write(local);
  const uint64_t dataStart = out.pos();

  // The header goes through the cipher first, and the data continues with the keys it leaves
  // behind, so the order of these calls is part of the format. For the CRC 0x89ABCDEF the check
  // byte is 0x89, which a reader compares after decrypting to notice a wrong password.
  TPKWAREZipCryptor cryptor;
  if (encrypted) {
    uint8_t header[12];
    if (RAND_bytes(header, 11) != 1) Throw("no random bytes for the encryption header");
    header[11] = static_cast<uint8_t>(w.crc >> 24);
    cryptor.Init(ansiPassword, true);
    cryptor.Encrypt(header, sizeof header);
    out.Write(header, sizeof header);
  }
  // Encrypts in place: after this call the caller's buffer holds ciphertext and is no longer
  // usable as input.
  auto emit = [&](uint8_t* p, size_t n) {
    if (encrypted) cryptor.Encrypt(p, n);
    out.Write(p, n);
  };

  // Every kPackedSeekInterval bytes of input a resume point: the keys at that offset of the
  // data and the CRC-32 so far; a deflated entry is flushed to a byte boundary with a fresh
  // dictionary there (Z_FULL_FLUSH), so that the inflater can start at the point as well.
  std::vector<zipreader::SeekPoint> points;
  const uint64_t headerSize = encrypted ? 12 : 0;
  // Positions count from the first byte after the encryption header. The keys are taken as they
  // stand after everything emitted so far, so for a deflated entry the flush must be written out
  // before this is called.
  auto addPoint = [&](uint64_t outPos, uint32_t crcSoFar) {
    zipreader::SeekPoint p;
    p.cipherPos = p.inPos = out.pos() - dataStart - headerSize;
    if (encrypted) cryptor.GetKeys(p.keys);
    p.outPos = outPos;
    p.crc = crcSoFar;
    points.push_back(std::move(p));
  };

  uint32_t crc = 0;
  uint64_t size = 0;
  uint64_t lastPoint = 0;
  if (w.method == 8) {
    Deflater deflater;
    z_stream& zs = deflater.stream();
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
      const size_t n = reader.Next(inBuf.data(), inBuf.size());
      // Points fall on chunk boundaries, so the distance between two can exceed the interval by
      // less than one chunk. The test on n keeps a point from being set at the very end, where
      // nothing is left to resume.
      if (n > 0 && size - lastPoint >= zipreader::kPackedSeekInterval) {
        zs.next_in = inBuf.data();
        // The flush gets no new input: it pushes out what earlier chunks left in the compressor.
        // The chunk just read is fed in afterwards, so size and crc still describe exactly the
        // data before the point.
        zs.avail_in = 0;
        do {
          zs.next_out = outBuf.data();
          zs.avail_out = static_cast<uInt>(outBuf.size());
          if (deflate(&zs, Z_FULL_FLUSH) == Z_STREAM_ERROR) Throw("compression failed");
          emit(outBuf.data(), outBuf.size() - zs.avail_out);
        } while (zs.avail_out == 0);
        addPoint(size, crc);
        lastPoint = size;
      }
      crc = static_cast<uint32_t>(crc32_z(crc, inBuf.data(), n));
      size += n;
      flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
      zs.next_in = inBuf.data();
      zs.avail_in = static_cast<uInt>(n);
      int rc = Z_OK;
      // A full output buffer means that more may be waiting, so deflate is called again. For
      // ordinary chunks, room left over shows that the input is used up; at the end the loop runs
      // on until zlib reports the end of the stream. Z_BUF_ERROR is no failure here, it just means
      // that no progress was possible.
      do {
        zs.next_out = outBuf.data();
        zs.avail_out = static_cast<uInt>(outBuf.size());
        rc = deflate(&zs, flush);
        if (rc == Z_STREAM_ERROR) Throw("compression failed");
        emit(outBuf.data(), outBuf.size() - zs.avail_out);
      } while (flush == Z_FINISH ? rc != Z_STREAM_END : zs.avail_out == 0);
      done += n;
      if (progress && n > 0) progress(done, total);
    }
  } else {
    while (const size_t n = reader.Next(inBuf.data(), inBuf.size())) {
      if (size - lastPoint >= zipreader::kPackedSeekInterval) {
        addPoint(size, crc);
        lastPoint = size;
      }
      // The CRC is over the plain bytes, so it must be taken before emit encrypts this same
      // buffer.
      crc = static_cast<uint32_t>(crc32_z(crc, inBuf.data(), n));
      size += n;
      emit(inBuf.data(), n);
      done += n;
      if (progress) progress(done, total);
    }
  }
  // The CRC is already in the local header and in the check byte, and the size decided on the
  // Zip64 fields, so a second pass that saw other data cannot be mended and ends the whole
  // archive.
  if (crc != w.crc || size != w.size)
    Throw((input.sourcePath.empty() ? input.name : input.sourcePath) + " changed while it was being packed");

  // dataStart lies before the encryption header, so its 12 bytes are counted, as the ZIP format
  // wants.
  w.compressed = out.pos() - dataStart;
  if (!points.empty()) {
    // One extra field holds at most kMaxPackedSeekPoints: a longer entry keeps every k-th.
    const size_t step = (points.size() + zipreader::kMaxPackedSeekPoints - 1) / zipreader::kMaxPackedSeekPoints;
    // The step is the number of points divided by the limit, rounded up. With 10 points and a
    // limit of 4 it would be (10 + 3) / 4 = 3, and the indexes 2, 5 and 8 are kept: evenly spaced
    // and within the limit. With few enough points the step is 1 and all stay.
    std::vector<zipreader::SeekPoint> kept;
    for (size_t i = step - 1; i < points.size(); i += step) kept.push_back(points[i]);
    uint8_t header[12] = {};
    if (encrypted && RAND_bytes(header, sizeof header) != 1) Throw("no random bytes for the encryption header");
    w.seekExtra = zipreader::EncodeSeekTableExtra(kept, ansiPassword, header);
  }
  Bytes patch;
  if (w.zip64Local) {
    patch.u64(w.compressed);
    // The local header's fixed part is 30 bytes and the name follows; 12 more skip the extra
    // field's id, its length and the 8-byte uncompressed size.
    out.PatchAt(w.offset + 30 + w.name.size() + 12, patch.data.data(), patch.data.size());
  } else {
    patch.u32(static_cast<uint32_t>(w.compressed));
    // 18 bytes precede the compressed size: the signature (4), five 16-bit fields (10) and the CRC
    // (4).
    out.PatchAt(w.offset + 18, patch.data.data(), patch.data.size());
  }
  if (progress) progress(done, total);
  return w;
}

// Writes one record per entry, then the end records. It must run after the last entry, since sizes
// and offsets are final only then and the directory starts at the current position.
void WriteCentralDirectory(Output& out, const std::vector<Written>& entries) {
  const uint64_t cdOffset = out.pos();
  for (const Written& w : entries) {
    Bytes extra;
    const bool bigSize = w.size >= k32Max;
    const bool bigCompressed = w.compressed >= k32Max;
    const bool bigOffset = w.offset >= k32Max;
    // Unlike the local field, this one holds just the values that do not fit 32 bits, in this
    // fixed order. An entry of 5 GiB that compresses to 3 GiB and starts at offset 100 gets a
    // field of 8 bytes with its size alone. A reader finds out which values are there from the
    // 0xFFFFFFFF markers in the record.
    if (bigSize || bigCompressed || bigOffset) {
      extra.u16(0x0001);
      extra.u16(static_cast<uint16_t>(8 * (bigSize + bigCompressed + bigOffset)));
      if (bigSize) extra.u64(w.size);
      if (bigCompressed) extra.u64(w.compressed);
      if (bigOffset) extra.u64(w.offset);
    }
    extra.data.insert(extra.data.end(), w.seekExtra.begin(), w.seekExtra.end());
    Bytes h;
    h.u32(kCentralSig);
    h.u16(kMadeByUnix);
    // Version 4.5 is asked for when either header of the entry uses Zip64. An extra area no longer
    // than the resume table means that no Zip64 field was added here.
    h.u16(extra.data.size() == w.seekExtra.size() && !w.zip64Local ? 20 : 45);
    h.u16(w.flags);
    h.u16(w.method);
    h.u16(w.time);
    h.u16(w.date);
    h.u32(w.crc);
    h.u32(bigCompressed ? k32Max : static_cast<uint32_t>(w.compressed));
    h.u32(bigSize ? k32Max : static_cast<uint32_t>(w.size));
    h.u16(static_cast<uint16_t>(w.name.size()));
    h.u16(static_cast<uint16_t>(extra.data.size()));
    h.u16(0);  // comment
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    // The upper 16 bits carry the Unix mode. Every entry becomes a regular file with 0644,
    // whatever the mode of its source.
    h.u32(static_cast<uint32_t>(S_IFREG | 0644) << 16);
    h.u32(bigOffset ? k32Max : static_cast<uint32_t>(w.offset));
    h.text(w.name);
    h.data.insert(h.data.end(), extra.data.begin(), extra.data.end());
    out.Write(h);
  }
  const uint64_t cdSize = out.pos() - cdOffset;
  const uint64_t count = entries.size();
  // A count of exactly 65535 needs Zip64 too, because 0xFFFF in the old field is itself the
  // marker.
  const bool zip64 = count >= 0xFFFF || cdSize >= k32Max || cdOffset >= k32Max;
  Bytes end;
  if (zip64) {
    // The Zip64 record is the first thing in the block written below, so the current position is
    // where it will start. The locator after it points back to this place.
    const uint64_t recordOffset = out.pos();
    end.u32(kZip64EocdSig);
    // Two 16-bit, two 32-bit and four 64-bit fields follow: 4 + 8 + 32 = 44. The signature and
    // this length field are not counted.
    end.u64(44);  // size of the rest of the record
    end.u16(kMadeByUnix);
    end.u16(45);
    end.u32(0);
    end.u32(0);
    end.u64(count);
    end.u64(count);
    end.u64(cdSize);
    end.u64(cdOffset);
    end.u32(kZip64LocatorSig);
    end.u32(0);
    end.u64(recordOffset);
    end.u32(1);
  }
  end.u32(kEocdSig);
  end.u16(0);
  end.u16(0);
  // The old end record is written in either case, with values capped at their markers: 70000
  // entries show as 0xFFFF here and as 70000 in the Zip64 record.
  end.u16(static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  end.u16(static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  end.u32(static_cast<uint32_t>(std::min(cdSize, k32Max)));
  end.u32(static_cast<uint32_t>(std::min(cdOffset, k32Max)));
  end.u16(0);
  out.Write(end);
}

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return r;
}

// Checks all names before the output file is created, so a bad or doubled name costs no packing
// time.
void WriteArchive(const std::vector<ZipInput>& inputs, const std::string& password, const std::string& outPath,
                  const ProgressFn& progress) {
  std::unordered_map<std::string, std::string> seen;  // lower-case name -> name
  uint64_t total = 0;
  for (const ZipInput& input : inputs) {
    if (std::string problem = CheckEntryName(input.name); !problem.empty()) Throw(problem);
    // emplace leaves an existing element alone, so on a clash it->second is still the first
    // spelling, and the message can show both, such as "Docs/A.txt" and "docs/a.TXT".
    auto [it, fresh] = seen.emplace(AsciiLower(input.name), input.name);
    // The shell looks names up ignoring ASCII case and would only ever find the first.
    if (!fresh) Throw("two entries would have the same name: \"" + it->second + "\" and \"" + input.name + "\"");
    if (input.sourcePath.empty()) {
      total += input.data.size();
    } else {
      struct stat st {};
      if (::stat(input.sourcePath.c_str(), &st) != 0) Throw("cannot read " + input.sourcePath + ": " + ErrnoText());
      // The total serves the progress display. The sizes in the archive come from WriteEntry's own
      // scan.
      total += static_cast<uint64_t>(st.st_size);
    }
  }

  Result<ReplacementFile> file = ReplacementFile::Create(outPath);
  if (!file) Throw(file.error());
  Output out(file->fd());
  const std::string ansiPassword = Utf8ToAnsi(password);
  std::vector<uint8_t> inBuf(kChunk), outBuf(kChunk);
  std::vector<Written> written;
  uint64_t done = 0;
  if (progress) progress(0, total);
  for (const ZipInput& input : inputs)
    written.push_back(WriteEntry(out, input, ansiPassword, inBuf, outBuf, done, total, progress));
  WriteCentralDirectory(out, written);
  // Commit comes last, when the directory is written. An exception before this point skips it, so
  // an unfinished archive is not put in place.
  if (Status committed = file->Commit(); !committed) Throw(committed.error());
}

}  // namespace

std::string CheckEntryName(std::string_view name) {
  // Appended piece by piece: GCC 12 reports a false -Wrestrict overlap for
  // "\"" + std::string(name) + "\"" at -O3 (GCC bug 105651).
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.append(1, '"').append(name).append(1, '"');
  // The tests on front() and back() further down rely on this one, as they need at least one
  // character.
  if (name.empty()) return "an entry name is empty";
  // The name's length is stored in 16 bits, so 65535 bytes is the limit. The message shows just
  // the beginning of such a name.
  if (name.size() > 0xFFFF) return "entry name too long: " + quoted.substr(0, 80) + "...";
  if (name.find('\0') != std::string_view::npos) return "entry name holds a NUL character: " + quoted;
  if (name.front() == '/' || name.front() == '\\' || (name.size() >= 2 && name[1] == ':'))
    return "entry name is an absolute path: " + quoted;
  if (name.back() == '/' || name.back() == '\\') return "entry name is a folder: " + quoted;
  // Walks through the parts between slashes of either kind and compares each whole part: "a/../b"
  // is refused, "a..b/c" is fine. The last part ends at the end of the name, which puts start past
  // the size and stops the loop.
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return "entry name leaves its folder (\"..\"): " + quoted;
    start = end + 1;
  }
  return {};
}

Status WriteEncryptedZip(const std::vector<ZipInput>& inputs, const std::string& password, const std::string& outPath,
                         const ProgressFn& progress) {
  // WriteFailure does not derive from std::exception and needs its own handler. The second one
  // takes what the library throws, such as running out of memory.
  try {
    WriteArchive(inputs, password, outPath, progress);
    return Status::Ok();
  } catch (const WriteFailure& e) {
    return Error{e.text};
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Result<std::vector<ZipInput>> CollectFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The root is resolved first, so that the resolved targets of links can be compared with it as
  // plain text.
  const fs::path root = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(root)) return Error{folder + " is not a folder"};
  std::vector<ZipInput> inputs;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code statError;
    if (entry.is_symlink(statError)) {
      // A link is taken only when it leads to a regular file inside the folder.
      const fs::path target = fs::canonical(entry.path(), statError);
      if (statError || !fs::is_regular_file(target, statError)) continue;
      // The slash at the end matters: without it "/data/app2/x" would count as inside "/data/app".
      const std::string t = target.string(), r = root.string() + "/";
      if (t.compare(0, r.size(), r) != 0) continue;
    } else if (!entry.is_regular_file(statError)) {
      continue;
    }
    ZipInput input;
    // A link is packed under its own place in the tree, not that of its target; opening sourcePath
    // later follows it to the content. Names get forward slashes.
    input.name = entry.path().lexically_relative(root).generic_string();
    input.sourcePath = entry.path().string();
    inputs.push_back(std::move(input));
  }
  // Catches both a walk that could not start and one that broke off, so a partial list is not
  // returned as if it were complete.
  if (ec) return Error{"cannot read " + folder + ": " + ec.message()};
  // A directory walk has no defined order; sorting by name makes the order of the entries
  // repeatable.
  std::sort(inputs.begin(), inputs.end(), [](const ZipInput& a, const ZipInput& b) { return a.name < b.name; });
  return inputs;
}

// Unpacks every file of the zip into memory, so the list needs room for the whole uncompressed
// content. The inputs have no source path, which makes InputReader give the time of packing as
// their date.
Result<std::vector<ZipInput>> CollectZip(const std::string& zipPath) {
  UniqueFd fd(::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error{"cannot open " + zipPath + ": " + ErrnoText()};
  if (!IsValidArchive(fd.get())) return Error{zipPath + " is not a zip archive"};
  std::vector<ZipInput> inputs;
  // The entry being worked on, kept outside the try block so that the handler can name it. It is
  // still empty when listing the entries fails, and the message then names the zip alone.
  std::string current;
  try {
    const std::vector<ArchiveEntryInfo> entries = ListArchiveEntries(fd.get());
    for (size_t i = 0; i < entries.size(); ++i) {
      const ArchiveEntryInfo& info = entries[i];
      current = info.name;
      // Folders are skipped, but i goes on counting them, because ReadArchiveEntryAt takes the
      // index in the full list. This comes before the name check, which would refuse a name ending
      // in a slash.
      if (info.isDirectory()) continue;
      if (std::string problem = CheckEntryName(info.name); !problem.empty()) return Error{zipPath + ": " + problem};
      if (info.encrypted())
        return Error{zipPath + ": entry \"" + info.name + "\" is encrypted; give an unencrypted zip"};
      ZipInput input;
      input.name = info.name;
      ReadArchiveEntryAt(fd.get(), i, "", input.data);
      inputs.push_back(std::move(input));
    }
  } catch (const ArchiveError& e) {
    return Error{zipPath + (current.empty() ? "" : ": entry \"" + current + "\"") + ": " + e.what()};
  }
  return inputs;
}

}  // namespace vela::pack
