"""The header's comment on each export of VarloH6W2DllWinXP.h, as the
docstrings of the functions in varlo.api (python/tests/test_api_docs.py
compares them with the header)."""

DOCS = {
    "lookingViewableVarlos": (
        'Finds the attached boards, probes each and gives each USB location its remembered port number '
        '($XDG_CONFIG_HOME/VarloPortSetting.ini, section "USB-Location"). Returns the number of boards found. '
        'Close every open board before calling it again.'
    ),
    "freeVarlosInfoListQueue": (
        'Discards the board table (close every open board first).'
    ),
    "VarloCardNumber": (
        'Number of boards in the table.'
    ),
    "getVarloBoardInfo": (
        "The board's record head, or NULL for a bad index; *locationOut (when not NULL) receives the board's "
        'USB location text.'
    ),
    "getActivePortNname": (
        "The board's USB location text, or NULL for a bad index; *portNumberOut (when not NULL) receives its "
        'port number.'
    ),
    "bInitUsbDevice": (
        'Opens a board. Returns the board index when it is open and ready; -8 bad index, -9 the board is '
        'unavailable (a previous opening failed; find the boards again), -1 the board cannot be opened, -3 '
        'its pipes are not as expected, -22 open but not ready (getVarloStatus() tells when it becomes '
        "ready). *indexOut (when not NULL) receives the index once the board's worker objects exist. Opening "
        'an open board creates nothing new: it returns the index when the board is ready, else -22.'
    ),
    "CloseUsbDevice": (
        'Closes a board and releases everything its opening made.'
    ),
    "InitMipiUsbNotifyWin": (
        'Starts notification. 1 when it runs; 0 when hostWindow is not an open descriptor or no hot-plug '
        'source can watch on this machine. Calling it while notification runs restarts it with the new '
        'targets.'
    ),
    "StopMipiUsbNotifyWin": (
        'Stops notification once the re-scan under way (if any) is done; returns 0, at once when notification '
        'does not run.'
    ),
    "WaitMipiUsbNotifyMessage": (
        'Takes the next queued message (see hostThreadId): 1 with *message filled, 0 when timeoutMs '
        '(negative: no limit) passed without one, -1 when no queue runs and none is left (also after '
        'StopMipiUsbNotifyWin(), which wakes a waiter).'
    ),
    "QueryVarloAppState": (
        '1 the board is ready and answers; -1 request not sent; -2 no valid answer; -3 ready byte unreadable '
        'or not 0; -4 bad index.'
    ),
    "getVarloStatus": (
        '1 and *status when the status was read. A board that is not ready gives its linkState (see '
        'VARLO_LINK_*) and leaves *status alone; a not-ready board whose ready byte reads 0 becomes ready '
        'here. -3 request not sent, -4 no valid answer, -21 bad index.'
    ),
    "getVarloSWVersion": (
        '1 with the eight firmware version words; 0 no valid answer; -1 request not sent; -21 bad index.'
    ),
    "resetVarloFromApp": (
        'Resets the board: 1 with its answer byte; 0 no valid answer; -1 request not sent; -21 bad index.'
    ),
    "resetVarloByUSBDev": (
        'Has no effect on this board.'
    ),
    "KickoffRunStep": (
        'Starts stored step stepId: 1 request written (its answer is read by the next getRunStepstate()); 0 '
        'not written; -21 bad index.'
    ),
    "getRunStepstate": (
        '1 valid answer (state filled when it is a step-state answer); 0 no valid answer; -1 query not sent; '
        '-21 bad index.'
    ),
    "qureyVarloTestStepCount": (
        'Number of steps stored in the board; 0 also when the query fails; -1 bad index.'
    ),
    "getHardwareType": (
        '16; -21 bad index.'
    ),
    "getDllVersion": (
        "The library's file name (nameOut: at least 512 characters; the file itself, "
        'libVarloH6W2DllWinXP.so.1.0.0.3, when loaded through its links) and file version 1.0.0.3 as '
        'versionMS 0x00010000 and versionLS 0x00000003.'
    ),
    "LoadRegisterFiles": (
        'Loads the steps that a step directory file lists (header line "[Varlo test steps Configure]"; one '
        'entry per line: a script file, "setting|register" for a pair that is merged into scripts first, or '
        '"-reserved test step"). Names are relative to the directory file\'s folder. With directoryPath NULL '
        'or empty, loads the entries that SearchingRegisterFiles() collected. 0 when what was read was stored '
        '(also when there was nothing to load); -3 the board is not open; -4 an exchange with the board '
        'failed (the load ends at the first one); -5 more steps than a board holds (65536), or a pair that '
        'merges into more than 256 scripts (nothing is sent); -21 bad index. Each failure is also reported '
        'through the log callback.'
    ),
    "getLoadReportItem": (
        "Item `index` of the report of the board's last load (see VarloLoadReportItem): copies it to *item "
        'when index is below the number of items and item is not NULL. Returns the number of items (at least '
        '1: the outcome, VARLO_LOAD_NONE before any load), or -21 bad index. Loop: for (int i = 0; i < '
        'getLoadReportItem(board, i, &item); ++i) ... The texts stay owned by the library until the next load '
        'of the board starts (closing the board keeps the report) or the board table is rebuilt or discarded. '
        'It may be called from another thread while the board loads (it does not wait for the load): item 0 '
        'then tells its progress.'
    ),
    "getMaxAliasRunSteps2AllowDownload": (
        "Room of the alias list (the last load's step count), 0 before any script was compiled."
    ),
    "getAliasRunStepsCntJustDownload": (
        'Number of scripts compiled by the last load.'
    ),
    "get1stDownloadStepAliasName": (
        'Walk of the display names of the loaded steps; NULL at the end.'
    ),
    "getNextDownloadStepAliasName": (
        'Walk of the display names of the loaded steps; NULL at the end.'
    ),
    "getRunStepIdFromDownloadAliasList": (
        'Step id of a display name, or -1.'
    ),
    "RunStepByAliasName": (
        "Starts the step of a display name: KickoffRunStep()'s result, or -1 when not found."
    ),
    "getAliasNamePicFrameSizInfo": (
        'Picture size of the step of a display name: 0, or -1 when not found.'
    ),
    "getRegisterStepsCntJustDownload": (
        "Number of steps by file name (the last load's step count)."
    ),
    "get1stDownloadRegisterStepName": (
        'Walk of the file names of the steps in step-id order, reserved steps skipped; NULL at the end.'
    ),
    "getNextDownloadRegisterStepName": (
        'Walk of the file names of the steps in step-id order, reserved steps skipped; NULL at the end.'
    ),
    "getRunStepIdFromDownloadRegisterStepList": (
        'Step id of a file name or merged name ("setting+register.txt", "setting+register~01.txt"), or -1.'
    ),
    "RunTestStepFile": (
        "Starts the step of a file name: KickoffRunStep()'s result, or -1 when not found."
    ),
    "SetVarloSetting": (
        'Names the setting file for RunRegisterFile() (at most 255 bytes are kept).'
    ),
    "RunRegisterFile": (
        'Starts the merged step of the current setting file and this register file, or -1.'
    ),
    "getTestStepPicFrameSizInfo": (
        'Picture sizes by file name, by register file (with the current setting file) and by step id: 0, or '
        '-1 when not found.'
    ),
    "getRunRegtrPicFrameSizInfo": (
        'Picture sizes by file name, by register file (with the current setting file) and by step id: 0, or '
        '-1 when not found.'
    ),
    "getStepIdPicFrameSizInfo": (
        'Picture sizes by file name, by register file (with the current setting file) and by step id: 0, or '
        '-1 when not found.'
    ),
    "getVarloBoardSerial": (
        'The serial the board reports (for a virtual board, its serial on the link), "" when it is not known '
        '(a real board that could not be opened when it was found), NULL for a bad index. It stays with the '
        'board across sessions and re-plugs, unlike the index and the location. The text lives as long as the '
        'board table.'
    ),
    "getVarloBoardOpenFailure": (
        "Why the last opening of a board failed (by discovery's probe or by bInitUsbDevice()): one of "
        'VARLO_OPEN_FAILURE_*, VARLO_BAD_BOARD_INDEX for a bad index.'
    ),
    "getStoredStepInfo": (
        'What the board holds for one stored step, asked with the same queries as the read-back: infoOut '
        'receives its kind (0 stream step, 1 control step, -1 reserved: holds nothing), picture width, height '
        "and FORMAT. A host that did not load the steps itself (a new process) learns the board's steps this "
        'way; their names live only in the process that loaded them. 0; -1 no such step (at or beyond the '
        "board's step count); -2 the board did not answer as it should; -3 the board is not open; -21 bad "
        'index.'
    ),
    "getStepIdPicFormatInfo": (
        'Picture FORMAT of a loaded step by step id: formatOut receives the FORMAT of its [SETTING] section '
        '(0 when it gives none), then the bytes per pixel on the picture pipe (1 for FORMATs 1-4 and 9-12, 2 '
        'for 5-8 and 13-16, 0 for any other). 0, or -1 when there is no such step. A picture of the step is '
        'width * height * bytes per pixel bytes.'
    ),
    "SearchingRegisterFiles": (
        'Scans a host run-script for SetVarloSetting(), RunTestStepFile() and RunRegisterFile() lines and '
        "makes the steps they name the board's step entries, for a following LoadRegisterFiles(board, NULL, "
        '...). The number of entries, or -1 when the run-script cannot be opened.'
    ),
    "GrabImageRequest": (
        'Asks the board for a picture; the four values go to the board unchanged. 1 request written, 0 not '
        'written, -21 bad index.'
    ),
    "CompareColorBarInVarlo": (
        "The board's colour-bar comparison: its result byte (0..255), 16 when the answer is not a colour-bar "
        'answer, -3 request not sent, -4 no valid or an empty answer, -21 bad index.'
    ),
    "getPicture2File": (
        "Writes the next picture to fileName (created anew, the frame's bytes as sent, without filler). 0 "
        'when written whole, or no picture announced (see the status byte; the file then stays empty); -1 the '
        'file cannot be created ("Could not open NAME." on standard error, on standard output on Windows); -2 '
        'no valid picture answer; -3 the picture did not arrive whole (given up, board gone) or could not be '
        'written whole (status VARLO_PICTURE_SHORT; the file holds the bytes that were written), or was not '
        "this picture's alone (status VARLO_PICTURE_MISALIGNED); -21 bad index."
    ),
    "getPicture2Buffer": (
        'Copies the next picture into buffer, at most capacity bytes. The frame bytes counted (more than '
        'capacity when the buffer was too small, fewer than the frame when it did not arrive whole: status '
        "VARLO_PICTURE_SHORT; status VARLO_PICTURE_MISALIGNED when they were not this picture's alone); 0 "
        'when no picture was announced (or none of it arrived: status VARLO_PICTURE_SHORT); -2 no valid '
        'picture answer; -21 bad index.'
    ),
    "I2cRawDataWrite": (
        'Writes the bytes of text (at most 256 values are used).'
    ),
    "I2cRawDataWrite2": (
        "Writes the first writeLength bytes of writeData (at most 256 go out; the board's count is compared "
        'with writeLength as given).'
    ),
    "I2cRawDataRead": (
        'Reads readLength bytes after sending the address bytes of text (at most 254).'
    ),
    "I2cRawDataRead2": (
        'Reads readLength bytes after sending the first ((control >> 1) & 3) bytes of addressBytes (zeros '
        'when addressBytes is NULL).'
    ),
    "createCaptureTestingTemplate": (
        'Writes PREFIXSysCfg.Tmp.VarloCfg and PREFIXStep000.Tmp.txt, PREFIXStep001.Tmp.txt, ...: commented '
        'scripts with default settings and sample actions. The list after prefix holds ints ended by -1; the '
        'first is the step count (0 or below: the directory file only; no value before the -1, or a count '
        'above 65536, the most steps a board holds: nothing is written, the latter with a line on standard '
        'error, on standard output on Windows).'
    ),
    "getCaptureCardTestProcedures": (
        'Reads the steps stored in the board back into PREFIXSysCfg.got.VarloCfg and one script '
        'PREFIXStepNNN.got.txt per step; a step that holds nothing (every setting 0, no action) becomes a '
        '"-reserved test step" line; a control step comes back as a [CONTROL] section. 0 whatever was read '
        '(no files when the board reports no steps); -21 bad index.'
    ),
    "getPictureFormatInfo": (
        'Describes a FORMAT in *formatOut (when not NULL): 0, or -1 for a FORMAT without a picture layout '
        '(formatOut is left alone). Needs no board.'
    ),
    "getPictureFormatByName": (
        'The FORMAT a text names: the decimal number of a FORMAT with a picture layout, its name or its '
        'template name (with or without "FMT_"), in any case; "RGB565_LE" is RGB565. -1 for any other text '
        'or NULL. Needs no board.'
    ),
    "makePictureDng": (
        'Makes the DNG 1.4 file of a Bayer picture (FORMATs 1 to 12; 10-bit and DPCM-coded samples as 16-bit '
        'samples 0 to 1023) as varlo grab --dng writes it (docs/pictures.md): blackLevel as BlackLevel; '
        'sensor (NULL or "" for none) after the camera model; record (NULL or "" for none), the picture\'s '
        'record as one JSON object, as ImageDescription (every character above ASCII escaped), its "sequence"'
        ' as ImageNumber and the wall clock of its "last_byte" as DateTime. Returns the file\'s size in bytes;'
        ' the file is copied to fileOut only when it fits in capacity bytes (call with capacity 0 to learn '
        'the size). Else a VARLO_PICTURE_* result: BAD_ARGUMENT (bytes NULL with byteCount above 0, fileOut '
        'NULL with capacity above 0, width, height or blackLevel below 0), NOT_IN_BUILD, UNREADABLE, '
        'NOT_BAYER, BAD_BLACK_LEVEL, BAD_RECORD, NOT_MADE.'
    ),
    "getPictureStats": (
        'Measures a picture (any FORMAT with a picture layout): fills channels[i] and the histogram of '
        'channel i, one bin per code (whiteLevel + 1 bins, the rest of its VARLO_STATS_BINS zero), at '
        'histograms[i * VARLO_STATS_BINS]. Returns the number of channels (4 for Bayer, 3 for the others). '
        'Else a VARLO_PICTURE_* result, and nothing is written: BAD_ARGUMENT (bytes NULL with byteCount above'
        ' 0, channels or histograms NULL, width or height below 0), UNREADABLE, ROOM_TOO_SMALL '
        '(channelCapacity below the channel count, or histogramCapacity below the channel count * '
        'VARLO_STATS_BINS).'
    ),
}
