#pragma once

// The RTC, the kernel clock state and the time file "/data/time/<name>"
// (system paths). Failures print a one-line "Daemon:" diagnostic and return
// -22.

enum time_persistant_operation { TIME_PERSISTANT_READ = 0, TIME_PERSISTANT_WRITE = 1 };

// The RTC ("/dev/rtc0") read as UTC: milliseconds since the epoch into
// msecs, and the local zone's offset east of UTC at that time (seconds) into
// offset. 0, or -22.
int rtc_get(long* msecs, long* offset);

// Reads or writes the 8-byte native-endian value at the start of the time
// file. A write replaces the file (mode 0644) with one holding the value,
// synced before it takes the path's place, so whatever else was left there
// is never written through. 0, or -22 (also for another operation or a path
// of more than 99 characters).
int time_persistant_memory_opr(const char* name, time_persistant_operation op, long* data);

// The kernel clock state, unchanged: -1 when it cannot be read, -2 when the
// kernel reports it unsynchronised, else 0.
int ntp_synced();
