#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_fakes.h"
#include "event_log.h"

using namespace orvane;
using namespace orvane::fakes;

namespace {

// Fields are set by name, so callers need not know their order in the struct; the ones not passed
// keep SystemTime's defaults.
SystemTime At(int year, int month, int day, int hour, int minute, int second) {
  SystemTime t;
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint16_t>(month);
  t.day = static_cast<std::uint16_t>(day);
  t.hour = static_cast<std::uint16_t>(hour);
  t.minute = static_cast<std::uint16_t>(minute);
  t.second = static_cast<std::uint16_t>(second);
  return t;
}

TEST(FormatLogLine, Table) {
  const std::string seventy(70, 'x');
  struct Case {
    SystemTime t;
    std::string message;
    std::string line;
  };
  // The hour is padded to two places with a space, minutes and seconds with a zero, and the date
  // not at all. Percent signs come out unchanged, so the message must never serve as a format
  // string.
  const Case cases[] = {
      {At(2006, 4, 4, 9, 5, 7), "ORVANE-SERVER START", " 4/4/2006  9:05:07  ORVANE-SERVER START"},
      {At(2006, 4, 4, 0, 0, 0), "Box closed", " 4/4/2006  0:00:00  Box closed"},
      {At(2006, 12, 31, 23, 59, 59), "m", " 12/31/2006 23:59:59  m"},
      {At(2006, 1, 2, 10, 0, 9), "100% %s %d %n", " 1/2/2006 10:00:09  100% %s %d %n"},
      {At(12345, 1, 1, 1, 1, 1), "", " 1/1/12345  1:01:01  "},
      {At(2006, 4, 4, 9, 5, 7), seventy, " 4/4/2006  9:05:07  " + seventy},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLogLine(c.t, c.message), c.line);
  // The stamp is 20 characters for a single-digit month, day and hour, 22 at its longest.
  EXPECT_EQ(FormatLogLine(At(2006, 4, 4, 9, 5, 7), "").size(), 20u);
  EXPECT_EQ(FormatLogLine(At(2006, 12, 31, 23, 59, 59), "").size(), 22u);
}

class EventLogTest : public ::testing::Test {
 protected:
  // The limit has to stay above the longest run in FailedWritesLoseNoLineAndMergeNone, 41 lines,
  // which expects the monitor to grow by one with each line.
  EventLogTest() { settings.LogHistory = 100; }

  // A test that wants the open to fail must set file.can_open before calling this. The file is
  // opened first, while there is no monitor to show a failure on.
  void Start() {
    log.OpenLogFile();
    log.AttachMonitor(&monitor);
  }
  // Takes clock.now without a read, so it leaves clock.reads alone, but it matches a written line
  // only while the clock has not moved since.
  std::string Stamped(const std::string& m) { return FormatLogLine(clock.now, m); }

  Settings settings;
  FakeClock clock;
  FakeLogFile file;
  FakeLogMonitor monitor;
  // Declared last because members are built in declaration order and the log is handed the three
  // others. Later changes to settings reach it, which the history and destination tests depend on.
  EventLog log{settings, clock, file};
};

TEST_F(EventLogTest, Destinations) {
  struct Case {
    std::int32_t destination;
    bool monitor, file;
  };
  // Values outside the four known destinations behave as none: nothing is written and nothing
  // fails.
  const Case cases[] = {
      {kLogToNone, false, false}, {kLogToMonitor, true, false}, {kLogToFile, false, true},
      {kLogToBoth, true, true},   {40003, false, false},        {40008, false, false},
      {0, false, false},          {-1, false, false},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    monitor.lines.clear();
    file.contents.clear();
    clock.reads = 0;
    settings.LogInfoTo = c.destination;
    log.WriteLog("one");
    log.WriteLog("two");
    if (c.monitor) {
      // The monitor holds the newest line first, the file the oldest first.
      EXPECT_EQ(monitor.lines, (std::vector<std::string>{Stamped("two"), Stamped("one")}));
    } else {
      EXPECT_TRUE(monitor.lines.empty());
    }
    EXPECT_EQ(file.contents, c.file ? Stamped("one") + "\r\n" + Stamped("two") + "\r\n" : "");
    if (c.destination == kLogToNone) {
      EXPECT_EQ(clock.reads, 0);
    }
  }
}

// The text and its CR LF go out in one Append, so two lines make two calls and not four. Split in
// two, another program's append could land between a line and its ending.
TEST_F(EventLogTest, EachFileLineIsOneAppend) {
  settings.LogInfoTo = kLogToFile;
  Start();
  log.WriteLog("a");
  log.WriteLog("b");
  EXPECT_EQ(file.appends, 2);
}

TEST_F(EventLogTest, HistoryOfOneKeepsOnlyTheNewestLine) {
  settings.LogHistory = 1;
  Start();
  for (int i = 1; i <= 5; ++i) {
    log.WriteLog("line " + std::to_string(i));
    EXPECT_EQ(monitor.lines, std::vector<std::string>{Stamped("line " + std::to_string(i))});
  }
}

TEST_F(EventLogTest, HistoryTrimsFromTheBottomAndTheFileKeepsEverything) {
  Start();
  for (int i = 1; i <= 101; ++i) log.WriteLog("line " + std::to_string(i));
  ASSERT_EQ(monitor.lines.size(), 100u);
  EXPECT_EQ(monitor.lines.front(), Stamped("line 101"));
  EXPECT_EQ(monitor.lines.back(), Stamped("line 2"));
  EXPECT_EQ(file.contents.find(Stamped("line 1") + "\r\n"), 0u);

  // Lowering the history takes effect with the next line.
  settings.LogHistory = 10;
  EXPECT_EQ(monitor.lines.size(), 100u);
  log.WriteLog("line 102");
  ASSERT_EQ(monitor.lines.size(), 10u);
  EXPECT_EQ(monitor.lines.front(), Stamped("line 102"));
  EXPECT_EQ(monitor.lines.back(), Stamped("line 93"));

  // After the monitor was emptied, it grows back to the history length before trimming.
  monitor.lines.clear();
  // The rows were cleared without the log being told, so trimming must go by the monitor's own
  // count and not by a tally of lines written.
  for (int i = 1; i <= 10; ++i) {
    log.WriteLog("again " + std::to_string(i));
    EXPECT_EQ(monitor.lines.size(), static_cast<std::size_t>(i));
  }
  log.WriteLog("again 11");
  ASSERT_EQ(monitor.lines.size(), 10u);
  EXPECT_EQ(monitor.lines.back(), Stamped("again 2"));
}

TEST_F(EventLogTest, RefusedMonitorLineStillReachesTheFile) {
  Start();
  log.WriteLog("kept");
  for (int refusal : {kListError, kListNoRoom}) {
    monitor.refuse_with = refusal;
    log.WriteLog("refused " + std::to_string(refusal));
    // A refused line neither appears nor costs the monitor a row it already had.
    EXPECT_EQ(monitor.lines, std::vector<std::string>{Stamped("kept")});
    EXPECT_NE(file.contents.find(Stamped("refused " + std::to_string(refusal)) + "\r\n"),
              std::string::npos);
  }
}

TEST_F(EventLogTest, LinesBeforeTheMonitorExistsGoToTheFileOnly) {
  log.OpenLogFile();
  log.WriteLog("early");
  // Attaching does not replay earlier lines; they are in the file alone.
  log.AttachMonitor(&monitor);
  EXPECT_TRUE(monitor.lines.empty());
  EXPECT_EQ(file.contents, Stamped("early") + "\r\n");
}

TEST_F(EventLogTest, OpenFailureIsShownBelowTheStartLine) {
  for (std::int32_t destination : {kLogToBoth, kLogToMonitor}) {
    SCOPED_TRACE(destination);
    // Each destination gets its own fakes and log, since the held-back failure is shown once per
    // log.
    FakeLogMonitor m;
    FakeLogFile f;
    f.can_open = false;
    settings.LogInfoTo = destination;
    EventLog l(settings, clock, f);
    l.OpenLogFile();
    EXPECT_FALSE(l.FileOpen());
    l.AttachMonitor(&m);
    l.WriteLog("ORVANE-SERVER START");
    // Index 0 is the top, so the failure line went in before the start line.
    EXPECT_EQ(m.lines,
              (std::vector<std::string>{Stamped("ORVANE-SERVER START"),
                                        Stamped("A error occured when open the log file")}));
    l.WriteLog("later");
    // The fake counts an Append even while closed, so zero means the log did not try at all.
    EXPECT_EQ(f.appends, 0);
    // The held-back line is shown once only.
    l.AttachMonitor(&m);
    EXPECT_EQ(m.lines.size(), 3u);
  }
}

TEST_F(EventLogTest, OpenFailureIsShownNowhereWithFileOnly) {
  settings.LogInfoTo = kLogToFile;
  file.can_open = false;
  Start();
  log.WriteLog("ORVANE-SERVER START");
  EXPECT_TRUE(monitor.lines.empty());
  EXPECT_EQ(file.appends, 0);
  // Switching to the monitor later does not bring the old failure back.
  settings.LogInfoTo = kLogToBoth;
  // The exact one-line result shows the failure was discarded under file-only, not kept for a
  // later change of destination.
  log.WriteLog("x");
  EXPECT_EQ(monitor.lines, std::vector<std::string>{Stamped("x")});
}

TEST_F(EventLogTest, NothingReachesTheFileAfterClose) {
  Start();
  log.WriteLog("before");
  log.CloseLogFile();
  EXPECT_FALSE(log.FileOpen());
  EXPECT_FALSE(file.open);
  log.WriteLog("after");
  EXPECT_EQ(file.contents, Stamped("before") + "\r\n");
  EXPECT_EQ(file.appends, 1);
  EXPECT_EQ(monitor.lines.front(), Stamped("after"));
}

// The file's lines, split at CR LF; a piece left without CR LF at the end is returned too.
std::vector<std::string> FileLines(const std::string& contents) {
  // Contents ending in CR LF give no empty last piece: "a\r\nb\r\n" and "a\r\nb" both give a and
  // b. A caller that cares about the final ending has to check it separately.
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = contents.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(contents.substr(from, at - from));
  if (from < contents.size()) lines.push_back(contents.substr(from));
  return lines;
}

// A file that refuses some writes, as a full disk does: whatever the failed write left is cut
// back, and the line waits with the ones after it until a write works again.
TEST_F(EventLogTest, FailedWritesLoseNoLineAndMergeNone) {
  struct Case {
    const char* what;
    int failures;
    std::size_t short_bytes;
    bool retry_from_timer;  // else the next line brings the queue out
  };
  // The partial lengths all stop inside the 20-character stamp, so an uncut fragment would show up
  // joined to the next line.
  const Case cases[] = {
      {"nothing written", 3, 0, false},
      {"part of a line written", 3, 11, false},
      {"one failure, retried by the timer", 1, 5, true},
      {"many failures, retried by the timer", 40, 19, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLogFile f;
    FakeLogMonitor m;
    clock.tick = true;  // every line its own time stamp
    EventLog l(settings, clock, f);
    l.OpenLogFile();
    l.AttachMonitor(&m);
    std::vector<std::string> expected;
    // A failed ASSERT in here leaves only the lambda, not the test. The expected text is read off
    // the monitor because a ticking clock has already moved on by the time Stamped could be used.
    auto write = [&](const std::string& message) {
      const std::size_t before = m.lines.size();
      l.WriteLog(message);
      ASSERT_EQ(m.lines.size(), before + 1) << "the monitor shows every line at once";
      expected.push_back(m.lines.front());
    };
    write("before");
    f.fail_writes = c.failures;
    f.short_bytes = c.short_bytes;
    int n = 0;
    // Each new line tries the queue's first line once, so the failures last this many lines.
    while (f.fail_writes > 0) write("during " + std::to_string(++n));
    // With 3 failures, "during 1" fails and is queued, then the next two lines each fail on that
    // same first entry. So n is 3 and all three wait.
    EXPECT_EQ(l.QueuedLines(), static_cast<std::size_t>(n));
    EXPECT_EQ(FileLines(f.contents), std::vector<std::string>{expected.front()})
        << "a failed write leaves nothing behind";
    if (c.retry_from_timer) {
      l.RetryQueuedLines();
    } else {
      // The new line must come out behind the queued ones, not overtake them.
      write("after");
    }
    EXPECT_EQ(l.QueuedLines(), 0u);
    EXPECT_EQ(FileLines(f.contents), expected);
    // FileLines would return an unfinished last line too, so the ending is checked here.
    EXPECT_EQ(f.contents.substr(f.contents.size() - 2), "\r\n");
  }
}

TEST_F(EventLogTest, ACutThatFailsIsTriedAgainBeforeAnyWrite) {
  settings.LogInfoTo = kLogToFile;
  Start();
  log.WriteLog("one");
  file.fail_writes = 1;
  file.short_bytes = 4;
  file.cut_fails = true;
  log.WriteLog("two");
  // Taken after the short write of "two", so any further attempt while the cut still fails would
  // raise it.
  const int appends = file.appends;
  log.WriteLog("three");
  log.RetryQueuedLines();
  EXPECT_EQ(file.appends, appends) << "nothing is appended to a cut-off line";
  file.cut_fails = false;
  log.RetryQueuedLines();
  EXPECT_EQ(FileLines(file.contents),
            (std::vector<std::string>{Stamped("one"), Stamped("two"), Stamped("three")}));
}

// A cut-back takes the short write's own bytes or nothing: never a line written before it, when
// the end of the file could not be found for the write, nor one another program appended after
// it while the cut waited.
TEST_F(EventLogTest, ACutBackNeverTakesAnotherLine) {
  settings.LogInfoTo = kLogToFile;
  Start();
  log.WriteLog("one");
  const std::string one = Stamped("one") + "\r\n";
  const std::string other = "appended by another program\r\n";

  // No byte is written here, so there is nothing to cut. A cut that went by the previous append's
  // start would remove "one".
  file.lost_ends = 1;
  log.WriteLog("two");
  EXPECT_EQ(file.contents, one) << "the line before a write that found no end was cut";
  log.RetryQueuedLines();
  EXPECT_EQ(file.contents, one + Stamped("two") + "\r\n");

  file.fail_writes = 1;
  file.short_bytes = 4;
  file.cut_fails = true;
  log.WriteLog("three");
  // Added straight to the contents, past Append, so the fake's record of its last write no longer
  // reaches the end of the file.
  file.contents += other;  // while the cut waits
  file.cut_fails = false;
  log.WriteLog("four");
  // The four stray bytes stay, with the other program's line joined to them, because cutting there
  // would take that line too. "three" is then written again in full.
  EXPECT_EQ(file.contents, one + Stamped("two") + "\r\n" + Stamped("three").substr(0, 4) + other +
                               Stamped("three") + "\r\n" + Stamped("four") + "\r\n")
      << "a line appended after the short write was cut";
}

TEST_F(EventLogTest, AFullQueueDropsTheOldestAndSaysHowMany) {
  settings.LogInfoTo = kLogToFile;
  Start();
  const std::size_t extra = 25;
  const std::size_t total = kLogQueueLines + extra;
  // Every WriteLog makes one failing attempt, so the failures run out exactly with the last line
  // and the retry below succeeds.
  file.fail_writes = static_cast<int>(total);
  std::vector<SystemTime> times;
  for (std::size_t i = 0; i < total; ++i) {
    // Treats i as seconds after 10:00:00, giving each line its own stamp: 3725 becomes 11:02:05.
    clock.now.minute = static_cast<std::uint16_t>(i / 60 % 60);
    clock.now.second = static_cast<std::uint16_t>(i % 60);
    clock.now.hour = static_cast<std::uint16_t>(10 + i / 3600);
    times.push_back(clock.now);
    log.WriteLog("line " + std::to_string(i));
  }
  // The count of dropped lines takes no place in the queue's own size.
  EXPECT_EQ(log.QueuedLines(), kLogQueueLines);
  EXPECT_TRUE(file.contents.empty());
  log.RetryQueuedLines();
  const std::vector<std::string> lines = FileLines(file.contents);
  ASSERT_EQ(lines.size(), kLogQueueLines + 1);
  // The dropped lines' place: one line with their count, at the time of the last of them.
  EXPECT_EQ(lines[0], FormatLogLine(times[extra - 1],
                                    "25 log lines dropped: the log file could not be written"));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::size_t i = extra + k - 1;
    ASSERT_EQ(lines[k], FormatLogLine(times[i], "line " + std::to_string(i))) << k;
  }
  EXPECT_EQ(DroppedLinesMessage(1), "1 log line dropped: the log file could not be written");
}

TEST_F(EventLogTest, CloseTriesTheQueueOnceMore) {
  settings.LogInfoTo = kLogToFile;
  Start();
  file.fail_writes = 1;
  log.WriteLog("waiting");
  EXPECT_EQ(log.QueuedLines(), 1u);
  // The queue has to be tried before the file is closed, as an append to a closed file writes
  // nothing.
  log.CloseLogFile();
  EXPECT_EQ(file.contents, Stamped("waiting") + "\r\n");
  EXPECT_FALSE(file.open);
}

// A failed start's reason reaches the file whatever the destination, open or closed, and last.
TEST_F(EventLogTest, AStartFailureIsTheFilesLastLineWhateverTheDestination) {
  for (std::int32_t destination : {kLogToNone, kLogToMonitor, kLogToFile, kLogToBoth}) {
    for (bool open_before : {false, true}) {
      SCOPED_TRACE(::testing::Message() << destination << " open " << open_before);
      FakeLogFile f;
      settings.LogInfoTo = destination;
      EventLog l(settings, clock, f);
      if (open_before) l.OpenLogFile();
      l.WriteLog("Box closed");
      l.CloseLogFile();
      l.WriteStartFailure("port taken");
      const std::vector<std::string> lines = FileLines(f.contents);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), Stamped("port taken"));
      EXPECT_FALSE(f.open) << "the file is left as it was found: closed";
    }
  }
  // A file that cannot be opened takes nothing, and nothing fails.
  FakeLogFile shut;
  shut.can_open = false;
  EventLog l(settings, clock, shut);
  l.WriteStartFailure("port taken");
  EXPECT_EQ(shut.appends, 0);
  // An open file stays open after it.
  FakeLogFile open;
  EventLog o(settings, clock, open);
  o.OpenLogFile();
  o.WriteStartFailure("reason");
  EXPECT_TRUE(open.open);
  EXPECT_EQ(open.contents, Stamped("reason") + "\r\n");
}

TEST_F(EventLogTest, WarningsAreLoggedAndKeptInOrderWithoutStamps) {
  settings.LogInfoTo = kLogToNone;  // kept even where the log goes nowhere
  Start();
  log.WriteWarning("first");
  log.WriteLog("plain");
  log.WriteWarning("second");
  EXPECT_EQ(log.Warnings(), (std::vector<std::string>{"first", "second"}));
  settings.LogInfoTo = kLogToBoth;
  log.WriteWarning("third");
  EXPECT_EQ(monitor.lines.front(), Stamped("third"));
  EXPECT_EQ(file.contents, Stamped("third") + "\r\n");

  // Said again: kept once. A settings file of many bad lines fills what is kept, no more.
  log.WriteWarning("first");
  for (int i = 0; i < 100; ++i) log.WriteWarning("bad " + std::to_string(i));
  ASSERT_EQ(log.Warnings().size(), EventLog::kWarningsKept);
  EXPECT_EQ(log.Warnings()[0], "first");
  EXPECT_EQ(log.Warnings()[3], "bad 0");
}

}  // namespace
