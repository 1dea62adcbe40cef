// libsrt is not built for ThreadSanitizer: its own threads' locking of its
// own sockets reads as races and lock-order cycles there. What is ours is
// still checked.

extern "C" const char* __tsan_default_suppressions() {
  return "race:libsrt.so\n"
         "deadlock:libsrt.so\n";
}
