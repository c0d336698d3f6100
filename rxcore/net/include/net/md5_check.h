#pragma once

#include <string>

// True when the MD5 digest of the package file equals the checksum in the
// MD5 file, whose first word holds it as 32 hexadecimal digits (the line
// md5sum writes). False (logged) when either file cannot be read, the MD5
// file holds no such checksum or the digests differ. The upgrade checks a
// downloaded package with it before using it.
bool VerifyMd5(const std::string& package, const std::string& md5File);
