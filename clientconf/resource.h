// Resource identifiers of clientconf, shared by clientconf.rc and the code.
#pragma once

#define IDD_CLIENT_SETUP 101
#define IDC_SERVER_NAME 1000
// The server search and the result texts, below the original controls.
#define IDC_SEARCH 1001
#define IDC_SERVER_LIST 1002
#define IDC_STATUS 1003
