// Built into every program of a sanitized build: the sanitizers' default
// options, so the programs behave the same when run by hand as under make.
// The leak checker stops the world through ptrace, which qemu-user (the
// runner of i386 programs on kernels without 32-bit support) does not offer:
// with it a program hangs at exit. A quarantine of freed memory above 8 MiB
// breaks AddressSanitizer's bookkeeping under qemu-user once a process has
// freed a few dozen fax-page buffers. Options in ASAN_OPTIONS and
// UBSAN_OPTIONS still apply over these.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0:quarantine_size_mb=8";
}

extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}
