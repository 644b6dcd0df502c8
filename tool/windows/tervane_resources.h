// Resource ids of Tervane's Windows dialogs, shared by tervane.rc and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_TERVANE_DIALOG 102
#define IDR_MAINFRAME 128

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// The About item of the window menu (a system command: a multiple of 16).
#define IDM_ABOUTBOX 0x0010

#define IDC_BROWSE_TEST_STEP 1000
#define IDC_TEST_STEP 1001
#define IDC_SETTING_NAME 1002
#define IDC_REGISTER_NAME 1004
#define IDC_BROWSE_SETTING 1006
#define IDC_BROWSE_REGISTER 1007
#define IDC_MERGE_SETTING 1008
#define IDC_MERGE_REGISTER 1009
#define IDC_MERGE_OUTPUT 1010
#define IDC_MERGE 1011
#define IDC_STATUS 1012
