// Owner of a libelf handle: elf_end when it goes.
#pragma once

#include <libelf.h>

namespace vela {

class ElfHandle {
 public:
  explicit ElfHandle(Elf* elf) : elf_(elf) {}
  ~ElfHandle() {
    if (elf_) elf_end(elf_);
  }
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;

  Elf* get() const { return elf_; }

 private:
  Elf* elf_;
};

}  // namespace vela
