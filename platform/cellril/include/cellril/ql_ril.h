#pragma once

/* The calls of the cellular module's RIL library that the receiver makes,
 * and the three records they return. Records, their texts and the text
 * arrays are allocated by the library with malloc; the caller frees them
 * with free. Results follow the library: 0 (or a count) on success, a
 * negative value on failure, unless a call says otherwise. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's session handle: pointer-sized, 0 while closed. */
typedef uintptr_t QLRIL_HANDLE;

/* QLRIL_SetupDataCall's answer. */
typedef struct {
    int status;
    int suggestedRetryTime;
    int cid;
    int active; /* 0: the call is not active */
    char* type;
    char* ifname;
    char* addresses;
    char* dnses; /* blank-separated DNS server addresses */
    char* gateways;
    char* pcscf;
    int mtu;
} QLRIL_DataCallResponse;

/* QLRIL_GetSignalStrength's answer. 99 means no strength for the GW and
 * LTE strengths, 0x7FFFFFFF not available for RSRP, CQI and RSCP. */
typedef struct {
    int gwSignalStrength;
    int gwBitErrorRate;
    int cdmaDbm;
    int cdmaEcio;
    int evdoDbm;
    int evdoEcio;
    int evdoSignalNoiseRatio;
    int lteSignalStrength;
    int lteRsrp;
    int lteRsrq;
    int lteRssnr;
    int lteCqi;
    int lteTimingAdvance;
    int tdscdmaRscp;
} QLRIL_SignalStrength;

/* QLRIL_GetIccCardStatus's answer; the library's record goes on behind the
 * card state, which is all the receiver reads. */
typedef struct {
    int card_state; /* 1: a card is present */
} QLRIL_CardStatus;

#ifdef __cplusplus
/* The layouts the receiver relies on. */
static_assert(offsetof(QLRIL_DataCallResponse, type) == 4 * sizeof(int));
static_assert(offsetof(QLRIL_DataCallResponse, mtu) == 4 * sizeof(int) + 6 * sizeof(char*));
static_assert(sizeof(QLRIL_SignalStrength) == 14 * sizeof(int));
static_assert(offsetof(QLRIL_SignalStrength, tdscdmaRscp) == 13 * sizeof(int));
#endif

/* 0 with *handle set non-zero. */
int QLRIL_Init(QLRIL_HANDLE* handle);
/* 0 with *handle back to 0. */
int QLRIL_Exit(QLRIL_HANDLE* handle);
int QLRIL_GetVersion(char* version, int size);
/* Sends one AT command (ending in CR LF); the module's whole reply, final
 * "OK" included, lands in the buffer. Negative on failure. */
int QLRIL_SendAT(const char* command, char* reply, int size);
/* 0 when the card took the PIN; -7 for a wrong PIN with the tries left in
 * *retries. */
int QLRIL_SupplyIccPin(QLRIL_HANDLE* handle, const char* pin, int* retries);
/* Above 0 with *response set on success. A null apn means none. */
int QLRIL_SetupDataCall(QLRIL_HANDLE* handle, int radioTech, int profileId, const char* apn, const char* user,
                        const char* password, int authType, const char* protocol, QLRIL_DataCallResponse** response);
int QLRIL_SetDNSByInterface(const char* ifname, const char* dnses);
int QLRIL_SetRouteForIPV4V6(const char* ifname);
/* 0 or more with the IMEI text in the buffer. */
int QLRIL_GetIMEI(QLRIL_HANDLE* handle, char* imei, int size);
int QLRIL_GetIccCardStatus(QLRIL_HANDLE* handle, QLRIL_CardStatus** status);
/* The number of entries, with *entries set to the array (entry 0 the
 * registration state, entry 3 the radio technology, both decimal texts;
 * any entry may be null). */
int QLRIL_GetDataRegistrationState(QLRIL_HANDLE* handle, char*** entries);
int QLRIL_GetSimCardSlotId(QLRIL_HANDLE* handle, int* slotId);
/* 0 or more with *strength set. */
int QLRIL_GetSignalStrength(QLRIL_HANDLE* handle, QLRIL_SignalStrength** strength);

#ifdef __cplusplus
}
#endif
