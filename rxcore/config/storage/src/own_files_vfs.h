#pragma once

namespace rx::config {

// The name of the SQLite VFS the store opens its database with (null, the
// default VFS, should it fail to register): the system's default one, except
// that before SQLite opens a file of the database by name (the database, its
// rollback journal, a WAL file) whatever else was left at that path is
// removed, as for every file the program writes. A FIFO there held the open
// for ever (SQLite opens a journal it finds, to see whether it is hot, on
// every transaction), a link denied every write, a second name of a file
// elsewhere would have had the journal written into that file. SQLite then
// finds no such file, or makes its own; a regular file of its own (a hot
// journal after a power cut) stays.
const char* OwnFilesVfsName();

}  // namespace rx::config
