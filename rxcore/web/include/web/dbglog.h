#pragma once

// A small self-contained logger of free functions (C library only) for code
// that does not use the logging facility: the web IPC module and the
// watchdog tool. Each dbgPrint writes one time-stamped line to the console
// and to one log file.
//
// Levels 0..6: level 1 always reaches the console, on standard error; the
// others reach standard output when they are at most the set level. The file
// takes levels 1 to 4, and 5 and 6 too while the set level is 5 or above.
// Destinations: bit 0 console, bit 1 file.
//
// Once the file reaches a fifth of the maximum size it is closed and a new
// one begun: with rolling on and a numbered series entered
// (dbgSetFilePath), the next file of the series "<base>_<N+1>.log", the
// oldest files being deleted once the series reaches the maximum size;
// otherwise the full file is renamed "<path>.1" (replacing the previous
// one) and the path starts empty.
//
// One lock serialises opening, delivery, flushing and closing; formatting
// happens before it. The setters and the series functions take no lock:
// call them before logging starts.

#include <cstdint>

// dbgSetLevel, the destinations and dbgMaxSize in one call; returns the
// maximum size in force.
uint64_t initLog(unsigned level, int destinations, uint64_t maxSize);
// Stores a level of 6 or below; returns the argument.
unsigned dbgSetLevel(unsigned level);
int dbgGetLevel();
// 0 returns the maximum size in force (default 500 MiB); any other value
// replaces it and is returned.
uint64_t dbgMaxSize(uint64_t size);

// Closes an open log file and opens `path` (at most 255 characters) for
// appending; roll switches numbered file rolling on. -1 for a null path,
// else 0, also when the file cannot be opened (every write then tries again).
// The third argument is unused.
int dbgOpen(const char* path, int roll, int unused = 0);
// One line: "[yyyy-mm-dd hh:mm:ss.mmm tag] [tid]: message" (UTC), or without
// tag "[yyyy-mm-dd hh:mm:ss.mmm]: message", cut at 4,095 characters; LF is
// added when missing and there is room.
void dbgPrint(unsigned level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Appends to the log file, rotating it when full; the new file position,
// or 0 when no file could be written.
long dbgWriteFile(const void* data, int length);
int dbgFlush();  // flushes and syncs the log file; 0
int dbgClose();  // flushes, syncs and closes it; 0

// Enters a numbered log file ("..common_N.log") into the series table (at
// most 10, oldest first; a full table deletes its oldest file). A path
// containing "update" is ignored; a path without "common_" is deleted and
// ignored. Returns the number of files in the table.
int dbgSetFilePath(const char* path);
// Chooses the log file that follows the newest one of the series (see
// above) and makes it the log path; null when the table is empty.
const char* dbgUpdFile();
// Orders the table by file number, keeping a series that wrapped from high
// numbers back to low ones oldest first.
void dbgSort();
int dbgLogFileSize();  // files in the table
int64_t dbgLogSize();  // bytes in the current log file as far as known
