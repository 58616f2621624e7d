// Load generator for the server (native Linux): N concurrent clients, each making calls as
// the client library does, one TCP connection per call with one 76-byte record out and one
// back. Prints calls per second and latency percentiles for each client count.
//
//   e2e_loadgen [--host 127.0.0.1] [--port 7109] [--clients 1,8,32] [--seconds 3]
//               [--label name] [--calls-per-client N] [--request device|bad|pairs]
//               [--idle N] [--resets-per-second R] [--writers N]
//
// Each client logs in once (its own connection), then makes device calls with the index it got
// (simulated box: identify, which changes no memory), and logs out at the end. Against a plain
// echo server the login answer carries no index; the same records are sent all the same.
// --request pairs times login+logout pairs instead (two connections each, one unit), which
// add and remove a user list row and two log lines each.
// Output lines: "RESULT <label> <clients> <calls/s> <p50 us> <p99 us> <calls> <errors>".
//
// Background while the calls are timed: --idle N opens N connections before the first level
// and holds them, sending nothing, until the last; --resets-per-second R has one more thread
// connect and at once reset (SO_LINGER 0) R connections a second. Each adds a line
// "IDLE <label> <opened> <still open at the end>" or "RESETS <label> <clients> <resets/s>".
// --writers N has N more clients write simulated-box words back to back meanwhile (each write
// a flushed save of the box's memory file).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "request_record.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  int port = orvane::kServerPort;
  std::vector<int> clients = {1, 8, 32};
  double seconds = 3.0;
  long calls_per_client = 0;  // 0: run for the time
  std::string label = "server";
  bool bad_command = false;  // --request bad: a request kind the server answers at once
  bool pairs = false;        // --request pairs: login+logout pairs
  int idle = 0;
  int resets_per_second = 0;
  int writers = 0;  // --writers N: N more clients writing the simulated box's words meanwhile
};

bool SendAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool RecvAll(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// One call: connect, send the record, receive the answer, close.
bool Call(const sockaddr_in& addr, orvane::RequestRecord& record) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            SendAll(fd, &record, sizeof record) && RecvAll(fd, &record, sizeof record);
  close(fd);
  return ok;
}

orvane::RequestRecord Record(std::uint16_t kind, std::uint16_t low, int client) {
  orvane::RequestRecord r{};
  r.command = orvane::MakeCommand(kind, low);
  std::snprintf(r.computer_name, sizeof r.computer_name, "LOADGEN");
  std::snprintf(r.user_name, sizeof r.user_name, "client%d", client);
  orvane::ScrambleParams(r);
  return r;
}

struct ClientResult {
  std::vector<double> latencies_us;
  long errors = 0;
};

// Logins and logouts lie outside the timed phase: they add and remove user list rows and log
// lines, which is not what is measured. The phase starts when every client has logged in.
void RunClient(const Options& opt, const sockaddr_in& addr, int id, std::barrier<>& sync,
               ClientResult& out) {
  orvane::RequestRecord login = Record(orvane::CMD_LOGIN, static_cast<std::uint16_t>(id), id);
  std::uint16_t index = 0;
  if (Call(addr, login) && login.result == orvane::RESULT_OK)
    index = static_cast<std::uint16_t>(login.value);

  sync.arrive_and_wait();
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(opt.seconds));
  for (long n = 0;; ++n) {
    if (opt.calls_per_client > 0 ? n >= opt.calls_per_client : Clock::now() >= end) break;
    // parameter word 1 = 0: identify; or a kind of no meaning, answered without the device
    orvane::RequestRecord r = Record(opt.bad_command ? 0x0001 : orvane::CMD_DEVICE, index, id);
    auto t0 = Clock::now();
    bool ok;
    if (opt.pairs) {
      // Names of their own, so that the client's session above stays.
      orvane::RequestRecord in = Record(orvane::CMD_LOGIN, 1, id + 1000);
      ok = Call(addr, in) && in.result == orvane::RESULT_OK;
      orvane::RequestRecord out_record =
          Record(orvane::CMD_LOGOUT, static_cast<std::uint16_t>(in.value), id + 1000);
      ok = ok && Call(addr, out_record);
    } else {
      ok = Call(addr, r);
    }
    auto t1 = Clock::now();
    if (!ok) {
      ++out.errors;
      continue;
    }
    out.latencies_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  sync.arrive_and_wait();

  orvane::RequestRecord logout = Record(orvane::CMD_LOGOUT, index, id);
  Call(addr, logout);
}

int Connect(const sockaddr_in& addr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connections that the peer has not closed: a closed one polls readable and reads 0 bytes.
int StillOpen(const std::vector<int>& fds) {
  int open = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    char c;
    if (poll(&p, 1, 0) == 0 || recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0) ++open;
  }
  return open;
}

// Logs in and writes box words (simulated box: each write a flushed save of its memory file)
// back to back until told to stop.
void WriteLoop(const sockaddr_in& addr, int id, const std::atomic<bool>& stop) {
  orvane::RequestRecord login = Record(orvane::CMD_LOGIN, 1, 2000 + id);
  if (!Call(addr, login) || login.result != orvane::RESULT_OK) return;
  const auto index = static_cast<std::uint16_t>(login.value);
  for (std::uint32_t n = 0; !stop; ++n) {
    orvane::RequestRecord r{};
    r.command = orvane::MakeCommand(orvane::CMD_DEVICE, index);
    std::snprintf(r.computer_name, sizeof r.computer_name, "LOADGEN");
    std::snprintf(r.user_name, sizeof r.user_name, "client%d", 2000 + id);
    r.param1 = 2;  // write word
    r.param2 = static_cast<std::uint32_t>(id * 64) + n % 64;
    r.value = n;
    orvane::ScrambleParams(r);
    if (!Call(addr, r)) break;
  }
  orvane::RequestRecord logout = Record(orvane::CMD_LOGOUT, index, 2000 + id);
  Call(addr, logout);
}

// Connects and resets at the given rate until told to stop; counts what it did.
void ResetLoop(const sockaddr_in& addr, int per_second, const std::atomic<bool>& stop, long& done) {
  const auto step =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
  auto next = Clock::now();
  while (!stop) {
    int fd = Connect(addr);
    if (fd >= 0) {
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      close(fd);
      ++done;
    }
    next += step;
    std::this_thread::sleep_until(next);
  }
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

std::vector<int> ParseList(const char* s) {
  std::vector<int> out;
  for (const char* p = s; *p;) {
    out.push_back(std::atoi(p));
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--host")
      opt.host = argv[i + 1];
    else if (a == "--port")
      opt.port = std::atoi(argv[i + 1]);
    else if (a == "--clients")
      opt.clients = ParseList(argv[i + 1]);
    else if (a == "--seconds")
      opt.seconds = std::atof(argv[i + 1]);
    else if (a == "--calls-per-client")
      opt.calls_per_client = std::atol(argv[i + 1]);
    else if (a == "--label")
      opt.label = argv[i + 1];
    else if (a == "--request") {
      opt.bad_command = std::string(argv[i + 1]) == "bad";
      opt.pairs = std::string(argv[i + 1]) == "pairs";
    }
    else if (a == "--idle")
      opt.idle = std::clamp(std::atoi(argv[i + 1]), 0, 20000);
    else if (a == "--resets-per-second")
      opt.resets_per_second = std::clamp(std::atoi(argv[i + 1]), 0, 20000);
    else if (a == "--writers")
      opt.writers = std::clamp(std::atoi(argv[i + 1]), 0, 64);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (opt.seconds <= 0 || opt.seconds > 60) opt.seconds = 3;  // bounded runs only

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(opt.port));
  if (inet_pton(AF_INET, opt.host.c_str(), &addr.sin_addr) != 1) {
    std::fprintf(stderr, "bad host %s\n", opt.host.c_str());
    return 2;
  }
  // Loopback only: the generator is for the machine it runs on.
  if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "only loopback addresses are allowed\n");
    return 2;
  }

  // Idle connections and calls in flight together may pass the usual 1024 descriptors.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::vector<int> idle;
  for (int i = 0; i < opt.idle; ++i) {
    int fd = Connect(addr);
    if (fd >= 0) idle.push_back(fd);
  }

  int failed = 0;
  for (int n : opt.clients) {
    if (n < 1 || n > 256) continue;
    std::vector<ClientResult> results(static_cast<std::size_t>(n));
    std::atomic<bool> stop_writers{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < opt.writers; ++w)
      writers.emplace_back(WriteLoop, std::cref(addr), w, std::cref(stop_writers));
    if (opt.writers > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::thread> threads;
    std::barrier<> sync(n + 1);
    for (int i = 0; i < n; ++i)
      threads.emplace_back(RunClient, std::cref(opt), std::cref(addr), i, std::ref(sync),
                           std::ref(results[static_cast<std::size_t>(i)]));
    sync.arrive_and_wait();  // all logged in
    auto start = Clock::now();
    std::atomic<bool> stop_resets{false};
    long resets = 0;
    std::thread resetter;
    if (opt.resets_per_second > 0)
      resetter = std::thread(ResetLoop, std::cref(addr), opt.resets_per_second,
                             std::cref(stop_resets), std::ref(resets));
    sync.arrive_and_wait();  // all done calling
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    stop_resets = true;
    if (resetter.joinable()) resetter.join();
    for (auto& t : threads) t.join();
    stop_writers = true;
    for (auto& w : writers) w.join();
    if (opt.resets_per_second > 0)
      std::printf("RESETS %s %d %.0f\n", opt.label.c_str(), n,
                  static_cast<double>(resets) / elapsed);

    std::vector<double> all;
    long errors = 0;
    for (auto& r : results) {
      all.insert(all.end(), r.latencies_us.begin(), r.latencies_us.end());
      errors += r.errors;
    }
    const std::size_t calls = all.size();
    double p50 = Percentile(all, 0.50), p99 = Percentile(all, 0.99);
    std::printf("RESULT %s %d %.0f %.0f %.0f %zu %ld\n", opt.label.c_str(), n,
                static_cast<double>(calls) / elapsed, p50, p99, calls, errors);
    std::fflush(stdout);
    if (calls == 0) failed = 1;
  }
  if (opt.idle > 0) {
    std::printf("IDLE %s %zu %d\n", opt.label.c_str(), idle.size(), StillOpen(idle));
    for (int fd : idle) close(fd);
  }
  return failed;
}
