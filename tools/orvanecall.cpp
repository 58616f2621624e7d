// orvanecall.exe: a host program on the command line, one call of ORVANETCPIP per run.
//
//   orvanecall login <program-no>
//   orvanecall logout <client-index>
//   orvanecall call <client-index> <p1> <p2> <p3> <p4> <p5> [value]
//   orvanecall raw <command-word> [<p1> <p2> <p3> <p4> <p5> [<port> [<value>]]]
//
// Numbers are decimal or 0x-prefixed hexadecimal; parameters may be negative. Prints the
// result code and the value; exits with 0 when the result is 0, 1 otherwise, 2 on bad usage.
//
// The library is loaded by its full path from this program's own folder, never through the
// general DLL search path, so that no other orvanetcpip.dll (in the current folder, say) can be
// picked up; a missing library is reported as such rather than by the loader's dialog.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orvanetcpip.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: orvanecall login <program-no>\n"
      "       orvanecall logout <client-index>\n"
      "       orvanecall call <client-index> <p1> <p2> <p3> <p4> <p5> [value]\n"
      "       orvanecall raw <command-word> [<p1> <p2> <p3> <p4> <p5> [<port> [<value>]]]\n"
      "numbers: decimal or 0x hexadecimal; parameters may be negative\n");
  return 2;
}

// A 32-bit word: decimal or 0x hexadecimal, optionally negative. False on anything else.
bool ParseWord(const char* text, long& out) {
  bool negative = *text == '-';
  const char* digits = negative ? text + 1 : text;
  int base = 10;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits += 2;
  }
  if (*digits == '\0' || *digits == '-' || *digits == '+' || *digits == ' ') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(digits, &end, base);
  if (errno != 0 || *end != '\0') return false;
  if (negative ? v > 0x80000000ull : v > 0xFFFFFFFFull) return false;
  out = static_cast<long>(negative ? 0u - static_cast<unsigned long>(v)
                                   : static_cast<unsigned long>(v));
  return true;
}

// A program number or client index: 0 to 65535.
bool ParseIndex(const char* text, unsigned& out) {
  long v;
  if (*text == '-' || !ParseWord(text, v) || static_cast<unsigned long>(v) > 0xFFFFu) return false;
  out = static_cast<unsigned>(v);
  return true;
}

const char* ResultName(long code) {
  switch (code) {
    case ORVANE_RESULT_OK:
      return "success";
    case ORVANE_RESULT_TABLE_FULL:
      return "RESULT_TABLE_FULL";
    case ORVANE_RESULT_NO_MEMORY:
      return "RESULT_NO_MEMORY";
    case ORVANE_RESULT_BAD_COMMAND:
      return "RESULT_BAD_COMMAND";
    case ORVANE_RESULT_NO_CLIENT:
      return "RESULT_NO_CLIENT";
    case ORVANE_RESULT_NOT_OWNER:
      return "RESULT_NOT_OWNER";
    case ORVANE_RESULT_FREE_FAILED:
      return "RESULT_FREE_FAILED";
    case ORVANE_RESULT_BOX_BUSY:
      return "RESULT_BOX_BUSY";
    case ORVANE_RESULT_NO_SERVER_ADDRESS:
      return "RESULT_NO_SERVER_ADDRESS";
    case ORVANE_RESULT_SERVER_CLOSED:
      return "RESULT_SERVER_CLOSED";
    // Windows Sockets errors that a call meets most often.
    case 10013:
      return "WSAEACCES";
    case 10049:
      return "WSAEADDRNOTAVAIL";
    case 10050:
      return "WSAENETDOWN";
    case 10051:
      return "WSAENETUNREACH";
    case 10053:
      return "WSAECONNABORTED";
    case 10054:
      return "WSAECONNRESET";
    case 10060:
      return "WSAETIMEDOUT";
    case 10061:
      return "WSAECONNREFUSED";
    case 10065:
      return "WSAEHOSTUNREACH";
    case 10091:
      return "WSASYSNOTREADY";
    case 10092:
      return "WSAVERNOTSUPPORTED";
  }
  return nullptr;
}

HMODULE LoadLibraryBesideProgram() {
  wchar_t path[MAX_PATH + 32];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == nullptr) return nullptr;
  wcscpy(slash + 1, L"orvanetcpip.dll");
  // The dependencies of the library come from the system folder only.
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* verb = argv[1];
  int nargs = argc - 2;
  char** args = argv + 2;

  unsigned long command = 0;
  long p[5] = {0, 0, 0, 0, 0};
  long port = 0;
  long value = 0;
  unsigned index = 0;

  bool login = std::strcmp(verb, "login") == 0;
  if (login || std::strcmp(verb, "logout") == 0) {
    if (nargs != 1 || !ParseIndex(args[0], index)) return Usage();
    command = ORVANE_MAKE_COMMAND(login ? ORVANE_CMD_LOGIN : ORVANE_CMD_LOGOUT, index);
  } else if (std::strcmp(verb, "call") == 0) {
    if ((nargs != 6 && nargs != 7) || !ParseIndex(args[0], index)) return Usage();
    for (int i = 0; i < 5; ++i)
      if (!ParseWord(args[1 + i], p[i])) return Usage();
    if (nargs == 7 && !ParseWord(args[6], value)) return Usage();
    command = ORVANE_MAKE_COMMAND(ORVANE_CMD_DEVICE, index);
  } else if (std::strcmp(verb, "raw") == 0) {
    if (nargs != 1 && nargs != 6 && nargs != 7 && nargs != 8) return Usage();
    long word;
    if (!ParseWord(args[0], word)) return Usage();
    command = static_cast<unsigned long>(word);
    for (int i = 0; i < 5 && 1 + i < nargs; ++i)
      if (!ParseWord(args[1 + i], p[i])) return Usage();
    if (nargs >= 7 && !ParseWord(args[6], port)) return Usage();
    if (nargs == 8 && !ParseWord(args[7], value)) return Usage();
  } else {
    return Usage();
  }

  HMODULE library = LoadLibraryBesideProgram();
  if (library == nullptr) {
    std::fprintf(stderr,
                 "orvanecall: cannot load orvanetcpip.dll from the program's folder (error %lu)\n",
                 GetLastError());
    return 1;
  }
  auto call = reinterpret_cast<ORVANETCPIP_PROC>(
      reinterpret_cast<void*>(GetProcAddress(library, "ORVANETCPIP")));
  if (call == nullptr) {
    std::fprintf(stderr, "orvanecall: orvanetcpip.dll has no export ORVANETCPIP\n");
    return 1;
  }

  long result = call(command, p[0], p[1], p[2], p[3], p[4], port, 0, &value);

  const char* name = ResultName(result);
  std::printf("result: %ld (0x%04lX)%s%s\n", result, static_cast<unsigned long>(result),
              name ? " " : "", name ? name : "");
  std::printf("value: %ld (0x%08lX)\n", value, static_cast<unsigned long>(value));
  std::fflush(stdout);
  FreeLibrary(library);
  return result == 0 ? 0 : 1;
}
