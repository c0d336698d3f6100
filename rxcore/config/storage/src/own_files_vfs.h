#pragma once

namespace rx::config {

// The name of the SQLite VFS the store opens its database with (null, the
// default VFS, should it fail to register): the system's default one, except
// that before SQLite opens a file of the database by name (the database, its
// rollback journal, a WAL file) the path is made ready as for every file the
// program opens (rx::PrepareOwnFile). A FIFO at a journal held the open for
// ever (SQLite opens a journal it finds, to see whether it is hot, on every
// transaction), a link denied every write: such an entry is removed and
// SQLite finds no journal, or makes its own. A second name of a file
// elsewhere would have had the journal written into that file: the file
// gets one of its own, its content kept, since a journal found after a
// power cut rolls back what the database got of an unfinished transaction;
// where that copy cannot be made (a disk too full), the open is refused and
// logged with the reason, so the rollback waits for room rather than going
// through the other name.
// At the database itself a regular file is always the database, whatever its
// names; anything else there is refused (the open fails) and left in place.
const char* OwnFilesVfsName();

}  // namespace rx::config
