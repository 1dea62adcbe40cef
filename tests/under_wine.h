#pragma once
// Whether a Windows build runs under Wine, whose loopback sockets cost a
// round trip to its server per call: a test receiver then cannot keep up
// with a stream that a real Windows receives easily.

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h
#include <windows.h>
#endif

inline bool UnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}
