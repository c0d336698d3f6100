#pragma once

// One copy of the block on the partition, read, written and checked as a
// whole: its four records in their chunks.

#include "config/devinfo_format.h"
#include "config/devinfo_partition.h"

namespace devinfo {

// Reads the four records of the copy; a record that cannot be read is zero.
void ReadCopy(int copy, Image& image);

// Writes the four records of the copy, each as a whole chunk with up to three
// attempts. The system information is cleared first and written last, so a
// copy that is cut short, or whose writing failed, never passes as valid.
bool WriteCopy(int copy, const Image& image, ChunkWriter& writer);

// True when the copy reads back exactly as image and its system information
// is valid.
bool CopyHolds(int copy, const Image& image);

}  // namespace devinfo
