#pragma once

/* Entry points and records of the QXWZ correction-service client, as the
 * receiver calls them. The receiver links a module of do-nothing entries
 * (qxwzapi) in place of the service's own client. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QXWZ_SDK_DATA_TYPE_RAW_NOSR = 1, /* RTCM 3 correction data */
    /* The service reports other kinds too; this keeps any int a valid value. */
    QXWZ_SDK_DATA_TYPE_ANY = 0x7fffffff,
} qxwz_sdk_data_type_e;

enum { QXWZ_SDK_MAX_CAPS = 8, QXWZ_SDK_TEXT_SIZE = 128 };

/* One capability of the account. */
typedef struct {
    uint32_t cap_id;
    uint8_t state;
    uint8_t act_method;
    uint8_t reserved1[2];
    uint64_t expire_time;
    uint8_t reserved2[40];
} qxwz_sdk_cap_t;

/* What the authentication callback delivers. */
typedef struct {
    int32_t caps_num;
    qxwz_sdk_cap_t caps[QXWZ_SDK_MAX_CAPS];
} qxwz_sdk_cap_info_t;

typedef void (*qxwz_sdk_data_cb)(qxwz_sdk_data_type_e type, const void* data, unsigned int len);
typedef void (*qxwz_sdk_status_cb)(int status);
typedef void (*qxwz_sdk_auth_cb)(int code, qxwz_sdk_cap_info_t* caps);
typedef void (*qxwz_sdk_start_cb)(int status, unsigned int capId);

/* The account and the callbacks, handed to qxwz_sdk_init. The texts are
 * fixed fields, zero-filled. */
typedef struct {
    int key_type; /* 1 or 2 */
    char key[QXWZ_SDK_TEXT_SIZE];
    char secret[QXWZ_SDK_TEXT_SIZE];
    char dev_id[QXWZ_SDK_TEXT_SIZE];
    char dev_type[QXWZ_SDK_TEXT_SIZE];
    qxwz_sdk_data_cb data_cb;
    qxwz_sdk_status_cb status_cb;
    qxwz_sdk_auth_cb auth_cb;
    qxwz_sdk_start_cb start_cb;
} qxwz_sdk_config_t;

#ifdef __cplusplus
static_assert(sizeof(qxwz_sdk_cap_t) == 56);
static_assert(offsetof(qxwz_sdk_cap_t, state) == 4);
static_assert(offsetof(qxwz_sdk_cap_t, act_method) == 5);
static_assert(offsetof(qxwz_sdk_cap_t, expire_time) == 8);
static_assert(offsetof(qxwz_sdk_cap_info_t, caps) == 8);
static_assert(sizeof(qxwz_sdk_cap_info_t) == 456);
#endif

const char* qxwz_sdk_version(void);
const char* qxwz_sdk_get_build_info(void);
int qxwz_sdk_config(int option, void* value);
int qxwz_sdk_init(qxwz_sdk_config_t* config);
int qxwz_sdk_auth(void);
int qxwz_sdk_start(unsigned int capId);
int qxwz_sdk_stop(unsigned int capId);
int qxwz_sdk_cleanup(void);
int qxwz_sdk_upload_gga(const char* gga, unsigned int len);
int qxwz_sdk_get_cap_info(qxwz_sdk_cap_info_t* caps);
int qxwz_sdk_get_coord_sys(void* coordSys);
int qxwz_sdk_set_coord_sys(unsigned int index);
int qxwz_sdk_query_exec_strategy(void* strategy);
int qxwz_sdk_resume_dsk(unsigned int capId);
int qxwz_sdk_activate(unsigned int capId);
int qxwz_sdk_audit_dsk(void);

#ifdef __cplusplus
}
#endif
