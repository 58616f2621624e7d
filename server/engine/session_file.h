// The kept sessions' file beside the program (ORVANESESSIONS.DAT), mapped into memory for the
// whole run: a session's change is a write into the mapped view, which the system's file cache
// keeps even when the process is killed the moment after.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "session_store.h"

class SessionFile {
 public:
  ~SessionFile();

  // Opens (or creates) the file at `path` and maps it. A file of another version, layout or
  // size is first renamed aside to `path` + ".old" (`set_aside` then says so) and a new one is
  // made. 0, or the error that left the file unmapped.
  DWORD Open(const std::wstring& path, bool& set_aside);

  orvane::SessionStore& store() { return *store_; }
  // Whether Open succeeded and Close has not come yet: the sessions are being kept.
  bool open() const { return store_ != nullptr; }
  // Whether the file was found, rather than made new by Open.
  bool found() const { return found_; }

  // Writes the mapped pages to the disk and closes the file; with `remove`, deletes it.
  void Close(bool remove);

 private:
  DWORD Map();
  // Writes a new file's every byte (zeros), so that the disk holds room for all of it.
  DWORD WriteZeros();

  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  unsigned char* view_ = nullptr;
  std::unique_ptr<orvane::SessionStore> store_;
  bool found_ = false;
};
