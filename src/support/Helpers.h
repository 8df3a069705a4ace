// Small helpers shared by several parts of the program: the version text of a file, the
// program's own raw-data resources, Base64 pictures and two write checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace vela {

// The file version "a.b.c.d" from the version record in the file's resource section (each
// number in decimal without padding); empty when the file has no version record or the
// record does not carry the signature 0xFEEF04BD.
std::string GetFileVersionText(const std::string& FileName);

// When FileName does not exist, or Overwrite is true, and the program has a raw-data
// resource named ResName, writes the resource's bytes to FileName (created or replaced as a
// whole). Otherwise does nothing. An error while writing is returned.
Status ExtractResourceToFile(const std::string& ResName, const std::string& FileName, bool Overwrite);
// The same for the program file at programPath.
Status ExtractResourceToFile(const std::string& programPath, const std::string& ResName, const std::string& FileName,
                             bool Overwrite);

// When the program has a raw-data resource named ResName, replaces Bytes with its bytes;
// otherwise leaves Bytes as it was.
void LoadResourceToBytes(const std::string& ResName, std::vector<uint8_t>& Bytes);
void LoadResourceToBytes(const std::string& programPath, const std::string& ResName, std::vector<uint8_t>& Bytes);

// Decodes Base64 text (characters outside the alphabet are skipped) into a new byte buffer;
// an empty text gives an empty buffer.
std::vector<uint8_t> Base64ToStream(std::string_view Text);

// True when FileName exists, is not a folder, and cannot be written: it has no write
// permission bit at all (the counterpart of a read-only attribute, which holds even for
// root), or we may not write it (access(W_OK) fails, e.g. someone else's file or a
// read-only file system). On Windows: the file carries the read-only attribute.
bool IsFileReadOnly(const std::string& FileName);

// True when no file can be created in the program's folder: removes folder +
// "~test_write.tmp" (a link there goes, never its target), creates it anew, closes and
// deletes it. Only a refusal for rights or a read-only file system (EACCES, EPERM, EROFS)
// counts as read-only; any other failure does not.
bool IsProgramFolderReadOnly();
// The same for the given folder (with or without its trailing "/").
bool IsProgramFolderReadOnly(const std::string& folder);

}  // namespace vela
