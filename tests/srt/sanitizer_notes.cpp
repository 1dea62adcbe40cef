// libsrt is not built for ThreadSanitizer: its own threads' locking of its
// own sockets reads as races and lock-order cycles there. What is ours is
// still checked.

extern "C" const char* __tsan_default_suppressions() {
  return "race:libsrt.so\n"
         "deadlock:libsrt.so\n";
}

// OpenSSL keeps per-thread error and random state for the threads of libsrt
// that handle encrypted handshakes; it lives until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcrypto.so\n";
}
