#pragma once

// The entry points the correction-service wrappers call, recording every call
// and answering as a test says; linked into the wrapper tests in place of the
// program's do-nothing ones. Process-wide.

#include <string>
#include <vector>

#include "net/cmcc_api.h"
#include "net/qxwz_api.h"

namespace service_recording {

// Every call so far, in order: the entry's name and its arguments, blank
// separated.
std::vector<std::string> Calls();

// CMCC: what sendGGA answers and the date getExpireDate writes.
void SetGgaAnswer(int answer);
void SetExpireDate(const std::string& date);
// The callbacks as the last startSdk found them behind the addresses it got.
cmcc_data_cb CmccDataCallback();
cmcc_status_cb CmccStatusCallback();

// QXWZ: what qxwz_sdk_init, qxwz_sdk_auth and qxwz_sdk_upload_gga answer.
void SetQxwzAnswers(int init, int auth, int upload);
// A copy of the configuration the last qxwz_sdk_init got.
qxwz_sdk_config_t QxwzConfig();

}  // namespace service_recording
