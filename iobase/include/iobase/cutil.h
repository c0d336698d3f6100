#pragma once

#include "iobase/cutil_bits.h"
#include "iobase/cutil_build.h"
#include "iobase/cutil_charset.h"
#include "iobase/cutil_checksum.h"
#include "iobase/cutil_device.h"
#include "iobase/cutil_files.h"
#include "iobase/cutil_geodesy.h"
#include "iobase/cutil_net.h"
#include "iobase/cutil_rtcm3.h"
#include "iobase/cutil_text.h"
#include "iobase/cutil_time.h"

// The receiver's static utility class: one family of helpers per base class,
// each in its own header, so callers write CUtil::Crc32(...). A new family is
// one more base here.
class CUtil : public CUtilChecksum, public CUtilText, public CUtilTime, public CUtilBits,
              public CUtilFiles,
              public CUtilNet,
              public CUtilCharset,
              public CUtilDevice,
              public CUtilRtcm3,
              public CUtilGeodesy,
              public CUtilBuild {};
