#pragma once

namespace testkit {

// Makes every fsync of a folder inside this test program fail with EIO
// while set, as on a file system that cannot write a folder back (a failing
// disk, a network file system gone); files still sync. The program
// interposes the C library's fsync once it calls this, and links with
// -Wl,--export-dynamic-symbol=fsync so the libraries meet it too.
void FailFolderSyncs(bool fail);

// How many folder syncs failed that way so far.
int FailedFolderSyncs();

}  // namespace testkit
