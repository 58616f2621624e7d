// Section "Options" of ORVANETCPIP.INI as the client library last read it, kept between calls
// process-wide. It bounds the wait for an answer (Timeout), turns the boxes off (MessageBoxes)
// and says how long a refused connection is tried again (RetrySeconds). It is read again when the file's last-write time or size has changed since
// the last read, when that time was less than two seconds old then (an edit within one tick of
// file time may keep both), and at the latest two seconds after the last read, so an edit
// takes effect on the next call.
#pragma once

#include <windows.h>

#include "client_rules.h"

namespace orvane::client {

struct Options {
  DWORD timeout_seconds;
  ClientBoxes boxes;
  DWORD retry_seconds;
};

// The cache's lock, made and deleted by DllMain (a critical section is there from Windows 2000
// on); no other function of the cache may run outside that span.
void StartOptionsCache();
void EndOptionsCache();

// The options as the file holds them now: kept values while the file is unchanged, else read.
Options CurrentOptions();

}  // namespace orvane::client
