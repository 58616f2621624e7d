// DLL-level load benchmark (Windows, run under Wine): host threads calling ORVANETCPIP through
// the real orvanetcpip.dll, one TCP connection per call as the library makes it, first
// against the real orvaneserver.exe and then, in the same run, against the minimal echo
// server of the end-to-end benchmark and against that echo server looking up its peer once
// per connection (/peer), as the server's address-bound sessions must. For each number of threads it prints calls per second,
// the p50 and p99 latency of a call and the server/echo ratio of calls per second, then the
// same for login+logout pairs, and the CPU time per call (per pair) of the calling process,
// of the program under test and of wineserver.
//
//   bench_dll orvaneserver.exe orvanetcpip.dll e2e_echo_server.exe [--seconds S]
//             [--clients 1,8,32] [--login-clients 1,8] [--login-rounds 5]
//             [--baseline earlier/orvanetcpip.dll]
//
// In a level every thread logs in, then all make device calls "identify" (no box memory
// changes, no file is written) for the same S seconds, which alone are timed, then all log
// out. Then, for each number of login clients, every thread makes login+logout pairs for S
// seconds, in rounds that alternate between the two programs (the median round of each
// counts; the ratio is the median of each round's rate over the echo round beside it). The
// echo server sends each record back unchanged, so its answers carry result 0 and the value
// as sent.
// Then, against the server again, the yardstick of the library itself: the same device calls
// made by a raw Winsock client in this process (one connection per call, as the library makes
// it, but no configuration file, no names, no options), and the library with Timeout=0 (no
// receive time-out on its socket), interleaved in rounds with the default Timeout=60, so that
// what the time-out costs shows as the ratio of the two.
// Machine-readable lines: "RESULT <label> <threads> <calls/s> <p50 us> <p99 us> <calls>
// <errors> <CPU us per call: caller> <program under test> <wineserver>", with the labels
// dll-server, dll-echo, dll-peer, dll-server-login, dll-echo-login, dll-peer-login, and dll-raw, dll-timeout60 and
// dll-timeout0 (and dll-baseline for an earlier build of the library given with --baseline)
// for the yardstick part; after each, "FAILED <label> <threads> <caller> Timeout=<option>
// <call> <result> <count>" for the calls of that level that failed; and "ROUNDS dll-login
// <threads> <median> <ratio>..." with the median of the login rounds' ratios and each round's
// ratio, in round order (and "ROUNDS dll-login-peer ..." against the peer-looking echo). Exit code 0, or 3 when
// some calls failed (all levels were measured), or 1 when a program did not come up even after
// three tries. The same program built as an x64 host measures the 64-bit library.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client_dll.h"
#include "client_ini.h"
#include "kit_boxes.h"
#include "request_record.h"
#include "server_harness.h"
#include "simulated_box.h"
#include "unix_process.h"
#include "win32_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string server_exe, client_dll, echo_exe;
  std::string baseline_dll;  // an earlier build of the library, measured in the same rounds
  double seconds = 3.0;
  std::vector<int> clients = {1, 8, 32};
  std::vector<int> login_clients = {1, 8};
  int login_rounds = 5;
};

struct Level {
  int threads = 0;
  double calls_per_second = 0, p50_us = 0, p99_us = 0;
  std::size_t calls = 0;
  long errors = 0;
  // CPU time per call (per pair for login+logout) of the calling process, the program under
  // test and wineserver; negative when it could not be read
  double client_cpu_us = -1, server_cpu_us = -1, wineserver_cpu_us = -1;
};

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// ---- CPU time ------------------------------------------------------------------------------
//
// Under Wine, GetProcessTimes answers the calling process's own times for any handle, and the
// socket work is partly done in wineserver, a Unix process of its own. So CPU time is read
// from the Linux process table (tests/support/unix_process.h): the calling process, the server
// process and this prefix's wineserver, each found by its program name and its WINEPREFIX.

// CPU time of the caller, the program under test and wineserver, all in microseconds.
struct CpuSample {
  double client = 0, server = 0, wineserver = 0;
};

class CpuMeter {
 public:
  explicit CpuMeter(const std::string& program_path)
      : client_(testkit::FindUnixProcess(OwnProgramName())),
        server_(testkit::FindUnixProcess(program_path)),
        wineserver_(testkit::FindUnixProcess("wineserver")) {}
  bool complete() const { return !client_.empty() && !server_.empty() && !wineserver_.empty(); }
  CpuSample Sample() const { return {Read(client_), Read(server_), Read(wineserver_)}; }

 private:
  static double Read(const std::string& pid) {
    return pid.empty() ? -1 : testkit::UnixCpuMicroseconds(pid);
  }
  static std::string OwnProgramName() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    return p.substr(p.find_last_of("\\/") + 1);
  }
  std::string client_, server_, wineserver_;
};

// Failed calls by kind and result, printed after each level: a failure the benchmark meets is a
// finding to look into, so it says what the call returned.
class FailureLog {
 public:
  void Add(const char* caller, const char* what, long result) {
    std::lock_guard<harness::Mutex> lock(mutex_);
    ++counts_[std::string(caller) + " Timeout=" + timeout_ + " " + what + " " +
              std::to_string(result)];
  }
  void SetTimeout(const char* value) {
    std::lock_guard<harness::Mutex> lock(mutex_);
    timeout_ = value != nullptr ? value : "default";
  }
  // "FAILED <label> <threads> <caller> Timeout=<option> <call> <result> <count>" per kind
  // since the last report.
  void Print(const char* label, int threads) {
    std::lock_guard<harness::Mutex> lock(mutex_);
    for (const auto& [kind, count] : counts_)
      std::printf("FAILED %s %d %s %ld\n", label, threads, kind.c_str(), count);
    counts_.clear();
    std::fflush(stdout);
  }

 private:
  harness::Mutex mutex_;
  std::map<std::string, long> counts_;
  std::string timeout_ = "default";
};

FailureLog failures;

bool PortAnswers() {
  testkit::RawClient c;
  return c.Connect();
}

// The Linux sockets of this network namespace whose local port is 7109, counted by TCP state
// ("0A:1 06:3": one listening, three in TIME_WAIT), to say why a program could not listen.
std::string PortSockets() {
  static const char* const kStates[] = {"?",          "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                        "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                        "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};
  std::map<std::string, int> count;
  std::string table = testkit::ReadFileBytes("Z:\\proc\\net\\tcp");
  char port[8];
  std::snprintf(port, sizeof port, ":%04X ", orvane::kServerPort);
  for (std::size_t at = table.find('\n'); at != std::string::npos;) {
    std::size_t end = table.find('\n', at + 1);
    std::string line = table.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    at = end;
    char local[64] = {}, remote[64] = {};
    unsigned state = 0;
    if (std::sscanf(line.c_str(), " %*d: %63s %63s %x", local, remote, &state) != 3) continue;
    if ((std::string(local) + " ").find(port) == std::string::npos) continue;
    ++count[state < 12 ? kStates[state] : "?"];
  }
  std::string out;
  for (const auto& [state, n] : count) out += " " + state + ":" + std::to_string(n);
  return out.empty() ? " none" : out;
}

// How the calls reach the server: through the library, or (dll null) as a raw Winsock client
// that makes the library's exchange with nothing around it: start Windows Sockets, connect,
// send the record, receive the answer, close.
struct Caller {
  const testkit::ClientDll* dll = nullptr;
  const char* name = "library";  // in the failure report

  long Call(std::uint32_t command, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3,
            std::uint32_t p4, std::uint32_t p5, std::uint32_t port, std::uint32_t& value) const {
    if (dll != nullptr) return dll->Call(command, p1, p2, p3, p4, p5, port, value);
    orvane::RequestRecord r = {};
    std::strcpy(r.user_name, user_name().c_str());
    std::strcpy(r.computer_name, computer_name().c_str());
    r.command = command;
    r.param1 = p1;
    r.param2 = p2;
    r.param3 = p3;
    orvane::ScrambleParams(r);
    r.param4 = p4;
    r.param5 = p5;
    r.port = port;
    r.value = value;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return -1;
    long result = -1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(orvane::kServerPort);
    sa.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
        send(s, reinterpret_cast<const char*>(&r), sizeof r, 0) == sizeof r) {
      int have = 0;
      char* p = reinterpret_cast<char*>(&r);
      while (have < static_cast<int>(sizeof r)) {
        int got = recv(s, p + have, static_cast<int>(sizeof r) - have, 0);
        if (got <= 0) break;
        have += got;
      }
      if (have == static_cast<int>(sizeof r)) {
        value = r.value;
        result = static_cast<long>(r.result);
      }
    }
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return result;
  }

  // The names the library sends, so that the server takes the raw client for the same one.
  static const std::string& user_name() {
    static const std::string name = [] {
      char n[21];
      DWORD size = sizeof n;
      return std::string(GetUserNameA(n, &size) ? n : "Unknown");
    }();
    return name;
  }
  static const std::string& computer_name() {
    static const std::string name = [] {
      char n[16];
      DWORD size = sizeof n;
      return std::string(GetComputerNameA(n, &size) ? n : "Unknown");
    }();
    return name;
  }
};

std::uint32_t Login(const Caller& dll, int id, long& errors) {
  std::uint32_t index = 0;
  if (long r = dll.Call(orvane::MakeCommand(orvane::CMD_LOGIN, static_cast<std::uint16_t>(id)), 0,
                        0, 0, 0, 0, 0, index)) {
    ++errors;
    failures.Add(dll.name, "login", r);
  }
  return index;
}

void Logout(const Caller& dll, std::uint32_t index, long& errors) {
  std::uint32_t ignored = 0;
  if (long r = dll.Call(orvane::MakeCommand(orvane::CMD_LOGOUT, static_cast<std::uint16_t>(index)),
                        0, 0, 0, 0, 0, 0, ignored)) {
    ++errors;
    failures.Add(dll.name, "logout", r);
  }
}

// Device calls "identify" until `end`; the latency of each answered call is kept. `is_echo`:
// the answers carry the value as sent instead of the box's identity.
void DeviceCalls(const Caller& dll, std::uint32_t index, bool is_echo, Clock::time_point end,
                 std::vector<double>& latencies, long& errors) {
  const std::uint32_t command =
      orvane::MakeCommand(orvane::CMD_DEVICE, static_cast<std::uint16_t>(index));
  while (Clock::now() < end) {
    const std::uint32_t in = 0x12340000u | static_cast<std::uint32_t>(latencies.size() & 0xFFFF);
    std::uint32_t value = in;
    const auto t0 = Clock::now();
    long r = dll.Call(command, orvane::BOX_IDENTIFY, 0, 0, 0, 0, 0, value);
    const auto t1 = Clock::now();
    const std::uint32_t expected = is_echo ? in : (orvane::kBoxIdentity | 6u);
    if (r != 0 || value != expected) {
      ++errors;
      failures.Add(dll.name, r != 0 ? "device" : "device-value", r);
      continue;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
}

Level Summarise(int threads, std::vector<std::vector<double>>& latencies,
                const std::vector<long>& errors, double elapsed, const CpuSample& cpu0,
                const CpuSample& cpu1) {
  Level level;
  level.threads = threads;
  std::vector<double> all;
  for (std::size_t i = 0; i < latencies.size(); ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    level.errors += errors[i];
  }
  level.calls = all.size();
  level.calls_per_second = elapsed > 0 ? static_cast<double>(all.size()) / elapsed : 0;
  level.p50_us = Percentile(all, 0.50);
  level.p99_us = Percentile(all, 0.99);
  const double n = static_cast<double>(all.empty() ? 1 : all.size());
  auto per_call = [&](double before, double after) {
    return before < 0 || after < 0 ? -1 : (after - before) / n;
  };
  level.client_cpu_us = per_call(cpu0.client, cpu1.client);
  level.server_cpu_us = per_call(cpu0.server, cpu1.server);
  level.wineserver_cpu_us = per_call(cpu0.wineserver, cpu1.wineserver);
  return level;
}

// One level: every thread logs in, then all make device calls for the same stretch of time,
// then all log out. Only the device calls are timed: logins and logouts, which also change the
// server's panes, are measured on their own (LoginPairs).
Level RunLevel(const Caller& dll, int threads, double seconds, bool is_echo, const CpuMeter& cpu) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
  std::vector<long> errors(static_cast<std::size_t>(threads), 0);
  std::vector<std::uint32_t> indexes(static_cast<std::size_t>(threads), 0);

  std::atomic<int> logged_in{0}, finished{0};
  std::atomic<bool> go{false};
  std::atomic<long long> end_ticks{0};
  std::vector<harness::Thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&, i] {
      const auto k = static_cast<std::size_t>(i);
      indexes[k] = Login(dll, i, errors[k]);
      ++logged_in;
      while (!go) Sleep(1);
      DeviceCalls(dll, indexes[k], is_echo, Clock::time_point(Clock::duration(end_ticks.load())),
                  latencies[k], errors[k]);
      ++finished;
    });
  while (logged_in < threads) Sleep(1);
  // A short warm-up, and time for the server to repaint after the logins.
  {
    std::vector<double> ignored;
    long warm_errors = 0;
    DeviceCalls(dll, indexes[0], is_echo, Clock::now() + std::chrono::milliseconds(300), ignored,
                warm_errors);
  }
  const CpuSample cpu0 = cpu.Sample();
  const auto start = Clock::now();
  end_ticks =
      (start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)))
          .time_since_epoch()
          .count();
  go = true;
  while (finished < threads) Sleep(1);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const CpuSample cpu1 = cpu.Sample();
  for (auto& t : pool) t.join();
  for (int i = 0; i < threads; ++i)
    Logout(dll, indexes[static_cast<std::size_t>(i)], errors[static_cast<std::size_t>(i)]);
  return Summarise(threads, latencies, errors, elapsed, cpu0, cpu1);
}

// Login+logout pairs from `threads` host threads for `seconds`, each thread a login and its
// logout one after the other: what entering and leaving the client table costs, panes included.
Level LoginPairs(const Caller& dll, int threads, double seconds, const CpuMeter& cpu) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
  std::vector<long> errors(static_cast<std::size_t>(threads), 0);
  const CpuSample cpu0 = cpu.Sample();
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<harness::Thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&, i] {
      const auto k = static_cast<std::size_t>(i);
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        std::uint32_t index = Login(dll, i + 1, errors[k]);
        Logout(dll, index, errors[k]);
        latencies[k].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  for (auto& t : pool) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return Summarise(threads, latencies, errors, elapsed, cpu0, cpu.Sample());
}

void PrintResult(const char* label, const Level& l) {
  std::printf("RESULT %s %d %.0f %.0f %.0f %zu %ld %.0f %.0f %.0f\n", label, l.threads,
              l.calls_per_second, l.p50_us, l.p99_us, l.calls, l.errors, l.client_cpu_us,
              l.server_cpu_us, l.wineserver_cpu_us);
  failures.Print(label, l.threads);
}

// The programs measured: the server, the minimal echo server, and the echo server that looks
// up its peer once per connection (/peer), as the server's address-bound sessions must.
enum class Program { kServer, kEcho, kPeerEcho };

// Starts the server (or an echo server) and waits until its port answers. A start that fails
// is reported with what the program showed and the state of port 7109, and tried again.
bool StartProgram(testkit::ServerProcess& process, const std::string& exe, Program program) {
  constexpr int kAttempts = 3;
  const bool is_echo = program != Program::kServer;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const bool started = is_echo ? process.Start(exe, program == Program::kPeerEcho ? "/peer" : "")
                                 : process.StartServer(exe);
    if (started && testkit::WaitUntil(PortAnswers, std::chrono::seconds(20))) return true;
    std::string why = started ? "" : " (no window)";
    for (const auto& box : testkit::CloseMessageBoxes(process.pid()))
      why += " box \"" + testkit::Narrow(box.caption) + ": " + testkit::Narrow(box.text) + "\"";
    std::fprintf(stderr, "bench_dll: %s did not come up, try %d of %d:%s%s; port 7109:%s\n",
                 is_echo ? "the echo server" : "the server", attempt, kAttempts, why.c_str(),
                 process.Running() ? "" : " (ended)", PortSockets().c_str());
    process.Kill();
    Sleep(2000);
  }
  return false;
}

struct Figures {
  std::vector<Level> levels;
  std::vector<Level> logins;
  // Against the echo server only: per login level, the server's rate in each round over the
  // echo server's in the round beside it, in round order.
  std::vector<std::vector<double>> round_ratios;
};

// Runs the levels against one program, started from a temp folder of its own and ended after:
// the device-call levels (printed at once) when asked for, and the login+logout levels.
std::optional<Figures> Measure(const Options& opt, const Caller& dll, Program program,
                               bool device_levels) {
  const bool is_echo = program != Program::kServer;
  if (!testkit::WaitUntil([] { return !PortAnswers(); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "bench_dll: port 7109 is in use\n");
    return std::nullopt;
  }
  testkit::ServerProcess process;
  if (!StartProgram(process, is_echo ? opt.echo_exe : opt.server_exe, program)) return std::nullopt;
  const CpuMeter cpu(process.exe());
  if (!cpu.complete()) std::fprintf(stderr, "bench_dll: CPU times of some process not found\n");
  Figures f;
  for (int n : device_levels ? opt.clients : std::vector<int>{}) {
    f.levels.push_back(RunLevel(dll, n, opt.seconds, is_echo, cpu));
    PrintResult(program == Program::kPeerEcho ? "dll-peer" : is_echo ? "dll-echo" : "dll-server",
                f.levels.back());
  }
  for (int n : opt.login_clients) f.logins.push_back(LoginPairs(dll, n, opt.seconds, cpu));
  process.Kill();
  return f;
}

// The median of the rounds' own ratios: a round and the echo round beside it share the
// machine's state of that moment, which the medians of the two sides taken apart do not.
double MedianRatio(std::vector<double> ratios) {
  if (ratios.empty()) return 0;
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

// The round with the median rate of each login level, so that a burst of load from elsewhere
// on a shared machine during one round moves neither side's figure.
std::vector<Level> MedianRounds(const std::vector<std::vector<Level>>& rounds) {
  std::vector<Level> out;
  for (std::size_t level = 0; level < rounds.front().size(); ++level) {
    std::vector<Level> of_level;
    for (const auto& round : rounds) of_level.push_back(round[level]);
    std::sort(of_level.begin(), of_level.end(), [](const Level& a, const Level& b) {
      return a.calls_per_second < b.calls_per_second;
    });
    Level median = of_level[of_level.size() / 2];
    median.errors = 0;  // a failed call of any round counts
    for (const Level& l : of_level) median.errors += l.errors;
    out.push_back(median);
  }
  return out;
}

// The ratio of the server's rate in each round to a yardstick's in the round beside it, per
// login level, printed as "ROUNDS <label> <threads> <median> <ratio>...".
void RoundRatios(const char* label, const std::vector<std::vector<Level>>& server_rounds,
                 const std::vector<std::vector<Level>>& yard_rounds, Figures& yardstick) {
  yardstick.round_ratios.assign(server_rounds.front().size(), {});
  for (std::size_t level = 0; level < yardstick.round_ratios.size(); ++level) {
    std::vector<double>& ratios = yardstick.round_ratios[level];
    for (std::size_t r = 0; r < server_rounds.size(); ++r) {
      const double e = yard_rounds[r][level].calls_per_second;
      ratios.push_back(e > 0 ? server_rounds[r][level].calls_per_second / e : 0);
    }
    std::printf("ROUNDS %s %d %.2f", label, server_rounds.front()[level].threads,
                MedianRatio(ratios));
    for (double r : ratios) std::printf(" %.2f", r);
    std::printf("\n");
  }
}

// Login+logout pairs, which the device-call levels do not make, in rounds that alternate
// between the server and the two echo servers; the first round comes with the device-call
// levels. False when a program did not come up.
bool MeasureLogins(const Options& opt, const Caller& dll, Figures& server, Figures& echo,
                   Figures& peer) {
  std::vector<std::vector<Level>> server_rounds{server.logins}, echo_rounds{echo.logins},
      peer_rounds{peer.logins};
  for (int r = 1; r < opt.login_rounds; ++r) {
    auto s = Measure(opt, dll, Program::kServer, false);
    auto e = s ? Measure(opt, dll, Program::kEcho, false) : std::nullopt;
    auto p = e ? Measure(opt, dll, Program::kPeerEcho, false) : std::nullopt;
    if (!s || !e || !p) return false;
    server_rounds.push_back(s->logins);
    echo_rounds.push_back(e->logins);
    peer_rounds.push_back(p->logins);
  }
  server.logins = MedianRounds(server_rounds);
  echo.logins = MedianRounds(echo_rounds);
  peer.logins = MedianRounds(peer_rounds);
  for (const Level& l : server.logins) PrintResult("dll-server-login", l);
  for (const Level& l : echo.logins) PrintResult("dll-echo-login", l);
  for (const Level& l : peer.logins) PrintResult("dll-peer-login", l);
  RoundRatios("dll-login", server_rounds, echo_rounds, echo);
  RoundRatios("dll-login-peer", server_rounds, peer_rounds, peer);
  return true;
}

// The library's Timeout option for the calls that follow; nullptr: the default (60 s). The
// library reads its options again on every call while the file is less than two seconds old
// (file times may be that coarse) and keeps them after that. The rounds measure that steady
// state, the one of a file edited now and then, so the write is dated three seconds back, as
// if it had been made before the round (waiting instead would leave the machine idle before
// some rounds and not before others).
void SetTimeoutOption(const char* value) {
  failures.SetTimeout(value);
  WritePrivateProfileStringA("Options", "Timeout", value, "ORVANETCPIP.INI");
  HANDLE file = CreateFileA(testkit::ClientIniPath().c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= 3 * 10000000ull;
  FILETIME earlier = {t.LowPart, t.HighPart};
  SetFileTime(file, nullptr, nullptr, &earlier);
  CloseHandle(file);
}

struct Yardstick {
  std::vector<Level> raw, timeout60, timeout0, baseline;
};

// Against the server: per number of threads the raw Winsock client, then the library with and
// without the receive time-out in alternating rounds (drift of the machine hits both alike).
std::optional<Yardstick> MeasureYardstick(const Options& opt, const testkit::ClientDll& library,
                                          const testkit::ClientDll* baseline) {
  if (!testkit::WaitUntil([] { return !PortAnswers(); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "bench_dll: port 7109 is in use\n");
    return std::nullopt;
  }
  testkit::ServerProcess process;
  if (!StartProgram(process, opt.server_exe, Program::kServer)) return std::nullopt;
  const CpuMeter cpu(process.exe());
  const Caller raw{nullptr, "raw"}, dll{&library}, earlier{baseline, "earlier"};
  constexpr int kRounds = 3;
  Yardstick y;
  auto average = [](const std::vector<Level>& rounds) {
    Level a = rounds.front();
    a.calls = 0;
    a.errors = 0;
    a.calls_per_second = a.p50_us = a.p99_us = 0;
    a.client_cpu_us = a.server_cpu_us = a.wineserver_cpu_us = 0;
    for (const Level& l : rounds) {
      a.calls += l.calls;
      a.errors += l.errors;
      a.calls_per_second += l.calls_per_second / rounds.size();
      a.p50_us += l.p50_us / rounds.size();
      a.p99_us += l.p99_us / rounds.size();
      a.client_cpu_us += l.client_cpu_us / rounds.size();
      a.server_cpu_us += l.server_cpu_us / rounds.size();
      a.wineserver_cpu_us += l.wineserver_cpu_us / rounds.size();
    }
    return a;
  };
  for (int n : opt.clients) {
    y.raw.push_back(RunLevel(raw, n, opt.seconds, false, cpu));
    PrintResult("dll-raw", y.raw.back());
    std::vector<Level> with, without, before;
    // Each round in another order, so that none of the three always comes first or last.
    for (int round = 0; round < kRounds; ++round) {
      for (int turn = 0; turn < 3; ++turn) {
        switch ((round + turn) % 3) {
          case 0:
            SetTimeoutOption(nullptr);
            with.push_back(RunLevel(dll, n, opt.seconds / kRounds, false, cpu));
            break;
          case 1:
            if (baseline == nullptr) break;
            SetTimeoutOption(nullptr);  // unread by the earlier build; written alike all the same
            before.push_back(RunLevel(earlier, n, opt.seconds / kRounds, false, cpu));
            break;
          case 2:
            SetTimeoutOption("0");
            without.push_back(RunLevel(dll, n, opt.seconds / kRounds, false, cpu));
            break;
        }
      }
    }
    SetTimeoutOption(nullptr);
    if (baseline != nullptr) {
      y.baseline.push_back(average(before));
      PrintResult("dll-baseline", y.baseline.back());
    }
    y.timeout60.push_back(average(with));
    PrintResult("dll-timeout60", y.timeout60.back());
    y.timeout0.push_back(average(without));
    PrintResult("dll-timeout0", y.timeout0.back());
  }
  process.Kill();
  return y;
}

std::vector<int> ParseList(const char* s) {
  std::vector<int> out;
  for (const char* p = s; *p;) {
    int n = std::atoi(p);
    if (n >= 1 && n <= 64) out.push_back(n);
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s orvaneserver.exe orvanetcpip.dll e2e_echo_server.exe [--seconds S] "
                 "[--clients 1,8,32] [--login-clients 1,8] [--login-rounds 5] "
                 "[--baseline earlier/orvanetcpip.dll]\n",
                 argv[0]);
    return 2;
  }
  Options opt;
  opt.server_exe = argv[1];
  opt.client_dll = argv[2];
  opt.echo_exe = argv[3];
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds")
      opt.seconds = std::atof(argv[i + 1]);
    else if (a == "--clients")
      opt.clients = ParseList(argv[i + 1]);
    else if (a == "--baseline")
      opt.baseline_dll = argv[i + 1];
    else if (a == "--login-clients")
      opt.login_clients = ParseList(argv[i + 1]);
    else if (a == "--login-rounds")
      opt.login_rounds = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (opt.seconds <= 0 || opt.seconds > 60) opt.seconds = 3;  // bounded runs only
  if (opt.clients.empty()) opt.clients = {1, 8, 32};
  if (opt.login_clients.empty()) opt.login_clients = {1, 8};
  if (opt.login_rounds < 1 || opt.login_rounds > 9) opt.login_rounds = 5;

  testkit::WinsockSession winsock;
  if (!winsock.ok()) return 1;
  // The server's default settings, and the client library pointed at loopback only: the
  // benchmark measures this machine.
  testkit::RemoveServerIni();
  testkit::WriteClientIniAddress("127.0.0.1");
  testkit::ClientDll library;
  const Caller dll{&library};
  if (!library.Load(opt.client_dll)) {
    std::fprintf(stderr, "bench_dll: cannot load %s\n", opt.client_dll.c_str());
    return 1;
  }
  // A failing call shows a message box and waits; close them so the run goes on (and counts
  // the call as an error).
  testkit::BoxWatcher boxes;

  auto server = Measure(opt, dll, Program::kServer, true);
  auto echo = server ? Measure(opt, dll, Program::kEcho, true) : std::nullopt;
  auto peer = echo ? Measure(opt, dll, Program::kPeerEcho, true) : std::nullopt;
  if (!peer || !MeasureLogins(opt, dll, *server, *echo, *peer)) echo.reset();
  testkit::ClientDll earlier;
  if (!opt.baseline_dll.empty() && !earlier.Load(opt.baseline_dll)) {
    std::fprintf(stderr, "bench_dll: cannot load %s\n", opt.baseline_dll.c_str());
    return 1;
  }
  auto yardstick =
      echo ? MeasureYardstick(opt, library, opt.baseline_dll.empty() ? nullptr : &earlier)
           : std::nullopt;
  boxes.Stop();
  testkit::RemoveClientIni();
  if (!server || !echo || !yardstick) return 1;

  std::printf(
      "\nORVANETCPIP through the %d-bit orvanetcpip.dll, one connection per call, %.0f s per "
      "level\n",
      static_cast<int>(sizeof(void*) * 8), opt.seconds);
  std::printf("%-14s %10s %8s %8s %10s %8s %8s %7s\n", "threads", "server/s", "p50 us", "p99 us",
              "echo/s", "p50 us", "p99 us", "ratio");
  long errors = 0;
  auto row = [&](const std::string& what, const Level& sv, const Level& e, double ratio) {
    std::printf("%-14s %10.0f %8.0f %8.0f %10.0f %8.0f %8.0f %7.2f\n", what.c_str(),
                sv.calls_per_second, sv.p50_us, sv.p99_us, e.calls_per_second, e.p50_us, e.p99_us,
                ratio);
    errors += sv.errors + e.errors;
  };
  // The server's levels beside one yardstick's.
  auto rows = [&](const Figures& yard) {
    for (std::size_t i = 0; i < server->levels.size(); ++i) {
      const Level &sv = server->levels[i], &e = yard.levels[i];
      row(std::to_string(sv.threads), sv, e,
          e.calls_per_second > 0 ? sv.calls_per_second / e.calls_per_second : 0.0);
    }
    for (std::size_t i = 0; i < server->logins.size(); ++i)
      row("pairs " + std::to_string(server->logins[i].threads), server->logins[i], yard.logins[i],
          MedianRatio(yard.round_ratios[i]));
  };
  rows(*echo);
  for (std::size_t i = 0; i < server->logins.size(); ++i) {
    const std::vector<double>& ratios = echo->round_ratios[i];
    std::printf("pairs %d, ratio of each round to the echo round beside it:",
                server->logins[i].threads);
    for (double r : ratios) std::printf(" %.2f", r);
    std::printf(" (median %.2f)\n", MedianRatio(ratios));
  }
  std::printf("\nAgainst the echo server that looks up its peer once per connection (/peer)\n");
  rows(*peer);

  std::printf(
      "\nThe library against a raw Winsock client, and with its receive time-out "
      "(Timeout=60) against without (Timeout=0), calls/s against the server\n");
  std::printf("%-14s %10s %10s %10s %10s %12s %12s %12s\n", "threads", "raw", "Timeout=60",
              "Timeout=0", "baseline", "library/raw", "60/0", "60/baseline");
  for (std::size_t i = 0; i < yardstick->raw.size(); ++i) {
    const Level &raw = yardstick->raw[i], &t60 = yardstick->timeout60[i],
                &t0 = yardstick->timeout0[i];
    const double base = yardstick->baseline.empty() ? 0 : yardstick->baseline[i].calls_per_second;
    std::printf("%-14d %10.0f %10.0f %10.0f %10.0f %12.2f %12.2f %12.2f\n", raw.threads,
                raw.calls_per_second, t60.calls_per_second, t0.calls_per_second, base,
                raw.calls_per_second > 0 ? t60.calls_per_second / raw.calls_per_second : 0.0,
                t0.calls_per_second > 0 ? t60.calls_per_second / t0.calls_per_second : 0.0,
                base > 0 ? t60.calls_per_second / base : 0.0);
    errors += raw.errors + t60.errors + t0.errors;
    if (!yardstick->baseline.empty()) errors += yardstick->baseline[i].errors;
  }

  std::printf("\nCPU time per call, us (calling process / program under test / wineserver)\n");
  std::printf("%-14s %26s %26s\n", "threads", "against the server", "against the echo server");
  auto cpu_row = [](const std::string& what, const Level& sv, const Level& e) {
    std::printf("%-14s %10.0f / %5.0f / %5.0f %10.0f / %5.0f / %5.0f\n", what.c_str(),
                sv.client_cpu_us, sv.server_cpu_us, sv.wineserver_cpu_us, e.client_cpu_us,
                e.server_cpu_us, e.wineserver_cpu_us);
  };
  for (std::size_t i = 0; i < server->levels.size(); ++i)
    cpu_row(std::to_string(server->levels[i].threads), server->levels[i], echo->levels[i]);
  for (std::size_t i = 0; i < server->logins.size(); ++i)
    cpu_row("pairs " + std::to_string(server->logins[i].threads), server->logins[i],
            echo->logins[i]);
  std::printf(
      "\nUnder Wine a client's call costs more than the server's work: each call starts Windows\n"
      "Sockets, collects the names and opens a fresh connection, all through Wine, so the calling\n"
      "side (and wineserver) bound these figures, and the server's own work is a small part of a\n"
      "call. The echo server, which does nothing but answer, shows the ceiling on this machine.\n"
      "A login or logout also changes the server's panes (user list, log monitor); their\n"
      "drawing is held and done at most about four times a second, so a pair costs the server\n"
      "little more than the echo server, and the repaint shows in the p99 latency.\n");
  if (errors > 0)
    std::printf(
        "failed calls: %ld (each showed a message box, closed by the benchmark; the FAILED "
        "lines say what they returned)\n",
        errors);
  // 1: nothing measured; 3: measured, but some calls failed, which the figures count.
  return errors > 0 ? 3 : 0;
}
