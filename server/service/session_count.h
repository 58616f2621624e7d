// The number of users logged in to the running service, published for `/uninstall`, which
// asks before it stops a service that has users (service_commands.cpp). One 32-bit word in a
// named section of the global namespace: the service writes it, anyone allowed to read it
// (with the default security of the local system account: the system and the local
// Administrators) reads it.
#pragma once

#include <windows.h>

#include <optional>

namespace orvane {

constexpr wchar_t kSessionCountName[] = L"Global\\OrvaneServer.Sessions";

class PublishedSessionCount {
 public:
  PublishedSessionCount() = default;
  PublishedSessionCount(const PublishedSessionCount&) = delete;
  PublishedSessionCount& operator=(const PublishedSessionCount&) = delete;
  ~PublishedSessionCount() { Close(); }

  // Creates the section; 0, or the system's error code (ERROR_ALREADY_EXISTS when another
  // program holds the name: nothing is published then, so that nobody reads its word as ours).
  DWORD Open();
  void Set(long count);
  void Close();

 private:
  HANDLE section_ = nullptr;
  volatile LONG* word_ = nullptr;
};

// The count the running service publishes; nullopt when there is none to read (no service,
// or one that could not publish it).
std::optional<long> ReadPublishedSessionCount();

}  // namespace orvane
