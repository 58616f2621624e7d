/* Resource and control identifiers of orvaneserver, shared by the .rc files and the code.
   Identifiers only: this header is read by the resource compiler too. */
#ifndef ORVANESERVER_RESOURCE_H
#define ORVANESERVER_RESOURCE_H

/* Resources */
#define IDR_MAINMENU 101
#define IDD_ABOUT 102
#define IDD_SERVER_OPTIONS 103
#define IDC_SPLITTER_CURSOR 105
#define IDR_ACCELERATORS 106
#define IDD_ACCESS_INFO 107
#define IDI_ORVANE 109
#define IDD_SET_PASSWORD 112
#define IDD_VERIFY_PASSWORD 113

/* String table: the header strip titles */
#define IDS_HEADER_PNO 1
#define IDS_HEADER_COMPUTER 2
#define IDS_HEADER_USER 3
#define IDS_HEADER_LOGIN_TIME 4
#define IDS_HEADER_LAST 5

/* Menu and accelerator commands */
#define IDM_ACCESS_INFO 40001
#define IDM_CLEAR_CONNECTION 40002
#define IDM_EXIT 40003
#define IDM_LOG_NONE 40004
#define IDM_LOG_MONITOR 40005
#define IDM_LOG_FILE 40006
#define IDM_LOG_BOTH 40007
#define IDM_CLEAR_LOG_WINDOW 40008
#define IDM_SERVER_OPTIONS 40009
#define IDM_LOG_MONITOR_ALONE 40011
#define IDM_USER_LIST_ALONE 40012
#define IDM_SET_SPLITTER 40013
#define IDM_SAVE_SETTINGS 40014
#define IDM_HELP 40015
#define IDM_ABOUT 40016
#define IDM_ALWAYS_ON_TOP 40018
#define IDM_SET_PASSWORD 40020
/* Added to the User menu when the window is the service's console */
#define IDM_STOP_SERVICE 40021

/* Dialog controls */
#define IDC_PASSWORD_CONFIRM 1003
#define IDC_BOX_PORT 1005
#define IDC_LOG_HISTORY 1006
#define IDC_INFO_USER 1008
#define IDC_INFO_COMPUTER 1009
#define IDC_INFO_LOGIN_TIME 1010
#define IDC_INFO_LAST_ACCESS 1011
#define IDC_INFO_FAILURES 1012
#define IDC_PASSWORD 1015

#endif
