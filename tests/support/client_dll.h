// orvanetcpip.dll loaded as a host application loads it, by its full path, and called through
// its one export; for test programs and benchmarks that drive the library from many threads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "kit_text.h"

namespace testkit {

using OrvaneCall = long(__stdcall*)(unsigned long, long, long, long, long, long, long, long, long*);

class ClientDll {
 public:
  ClientDll() = default;
  ClientDll(const ClientDll&) = delete;
  ClientDll& operator=(const ClientDll&) = delete;
  ~ClientDll() {
    if (module_) FreeLibrary(module_);
  }

  // path: a build path (Unix or Windows form).
  bool Load(const std::string& path) {
    std::wstring wide = Widen(ToWinePath(path));
    module_ = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_) return false;
    call_ = reinterpret_cast<OrvaneCall>(
        reinterpret_cast<void*>(GetProcAddress(module_, "ORVANETCPIP")));
    return call_ != nullptr;
  }

  // One exchange. The ninth argument carries `value` out and brings the answer's value back.
  long Call(std::uint32_t command, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3,
            std::uint32_t p4, std::uint32_t p5, std::uint32_t port, std::uint32_t& value) const {
    long v = static_cast<long>(value);
    long r = call_(command, static_cast<long>(p1), static_cast<long>(p2), static_cast<long>(p3),
                   static_cast<long>(p4), static_cast<long>(p5), static_cast<long>(port),
                   0x7EADBEEF, &v);
    value = static_cast<std::uint32_t>(v);
    return r;
  }

  HMODULE module() const { return module_; }

 private:
  HMODULE module_ = nullptr;
  OrvaneCall call_ = nullptr;
};

}  // namespace testkit
