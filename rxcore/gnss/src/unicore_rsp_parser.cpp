/*
 * Gets a build version number by passing the text to CUtilBuild.
 */
#include "gnss/unicore_rsp_parser.h"

#include "iobase/cutil_build.h"

int CUnicoreRspParser::GetBuildVersion(const std::string& text) { return CUtilBuild::GetUncBuildVersion(text); }
