// Resource identifiers of clientconf, shared by clientconf.rc and the code.
#pragma once

#define IDD_CLIENT_SETUP 101
#define IDC_SERVER_NAME 1000
