// Built into every program of a sanitized build: the sanitizers' default
// options, so the programs behave the same when run by hand as under make.
// The leak checker stops the world through ptrace, which qemu-user (the
// runner of i386 programs on kernels without 32-bit support) does not offer:
// with it a program hangs at exit. Freed memory is quarantined up to 8 MiB
// only, so that fax-page buffers are given back to the system soon. Options
// in ASAN_OPTIONS and UBSAN_OPTIONS still apply over these.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0:quarantine_size_mb=8";
}

extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}

namespace {

// The address sanitizer of an i386 program takes the addresses from 3 GiB up
// for the kernel's unless uname names a 64-bit machine, and stops the program
// ("AddrIsInMem" check failed) when the allocator is given memory there.
// qemu-user names the guest's machine (i686) but hands the whole 4 GiB to the
// guest, placing each new mapping below the previous one and freed space
// above it only after it has wrapped around to the top: after some 600 MiB of
// big blocks mapped over a process's life (a few dozen fax pages, mapped and
// freed one after the other) the next block lands above 3 GiB. The top
// gigabyte is therefore taken before anything else, with inaccessible
// mappings made directly (not through the sanitizer's interceptors, for which
// these addresses are no memory): the wrap-around then lands below 3 GiB and
// the space freed before is used again. Where the top gigabyte is the
// kernel's, the requests are placed elsewhere and given back at once.
// Takes [at, at + size) with an inaccessible mapping; true when it was free.
bool Take(uint32_t at, uint32_t size) {
  long got = syscall(SYS_mmap2, at, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (got != -1 && static_cast<uint32_t>(got) == at) return true;
  if (got != -1) syscall(SYS_munmap, got, size);
  return false;
}

// Takes what is free of [at, at + size), half by half down to single pages.
void TakeFree(uint32_t at, uint32_t size) {
  if (Take(at, size) || size <= 4096) return;
  TakeFree(at, size / 2);
  TakeFree(at + size / 2, size / 2);
}

__attribute__((constructor)) void ReserveTopGigabyteUnderEmulation() {
#if defined(__i386__)
  struct utsname name;
  if (uname(&name) != 0 || strstr(name.machine, "64")) return;
  // Whole 16 MiB pieces first: none taken means the kernel owns the top.
  const uint32_t kStep = 16u << 20;
  bool taken[64] = {};
  bool any = false;
  for (int i = 0; i < 64; ++i) any |= taken[i] = Take(0xC0000000u + i * kStep, kStep);
  if (!any) return;
  for (int i = 0; i < 64; ++i) {
    if (!taken[i]) TakeFree(0xC0000000u + i * kStep, kStep);
  }
  // Also the last 64 KiB below 3 GiB: the sanitizer cannot release a block
  // that ends at 3 GiB exactly.
  TakeFree(0xC0000000u - 0x10000u, 0x10000u);
#endif
}

}  // namespace
