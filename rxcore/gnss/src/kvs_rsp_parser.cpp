/*
 * Hands the text to CUtilBuild and returns its result unchanged.
 */
#include "gnss/kvs_rsp_parser.h"

#include "iobase/cutil_build.h"

int CKvsRspParser::GetBuildVersion(const std::string& text) { return CUtilBuild::GetKvnBuildVersion(text); }
