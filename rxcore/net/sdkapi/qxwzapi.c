/* The QXWZ correction-service entry points of this receiver: the service's
 * own client is not part of it, so every entry does nothing and returns 0. */
#include "net/qxwz_api.h"

const char* qxwz_sdk_version(void) { return 0; }
const char* qxwz_sdk_get_build_info(void) { return 0; }
int qxwz_sdk_config(int option, void* value) {
    (void)option;
    (void)value;
    return 0;
}
int qxwz_sdk_init(qxwz_sdk_config_t* config) {
    (void)config;
    return 0;
}
int qxwz_sdk_auth(void) { return 0; }
int qxwz_sdk_start(unsigned int capId) {
    (void)capId;
    return 0;
}
int qxwz_sdk_stop(unsigned int capId) {
    (void)capId;
    return 0;
}
int qxwz_sdk_cleanup(void) { return 0; }
int qxwz_sdk_upload_gga(const char* gga, unsigned int len) {
    (void)gga;
    (void)len;
    return 0;
}
int qxwz_sdk_get_cap_info(qxwz_sdk_cap_info_t* caps) {
    (void)caps;
    return 0;
}
int qxwz_sdk_get_coord_sys(void* coordSys) {
    (void)coordSys;
    return 0;
}
int qxwz_sdk_set_coord_sys(unsigned int index) {
    (void)index;
    return 0;
}
int qxwz_sdk_query_exec_strategy(void* strategy) {
    (void)strategy;
    return 0;
}
int qxwz_sdk_resume_dsk(unsigned int capId) {
    (void)capId;
    return 0;
}
int qxwz_sdk_activate(unsigned int capId) {
    (void)capId;
    return 0;
}
int qxwz_sdk_audit_dsk(void) { return 0; }
