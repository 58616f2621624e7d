// The service role of orvaneserver.exe: started by the service manager with "/service", it
// runs the request service (ServerEngine) on one thread with a message-only window and its own
// message loop, and never shows a window or a message box: what the window role would show
// goes to the log file.
#pragma once

// Hands the process to the service manager's dispatcher until the service has stopped; the
// program's exit code. Started any other way (not by the service manager) it ends at once.
int RunServiceRole();
