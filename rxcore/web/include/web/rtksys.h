#pragma once

// Short texts of setting codes for the web application and the field-book
// reports; "N/A" for a code without a text.

const char* DevModelStr(int model);      // device model
const char* WorkModeStr(int mode);       // WORK_MODE
const char* RtkFmtStr(int format);       // BASE_FMT
const char* RinexFmtStr(int format);     // static-recording format bits
const char* SRecdModeStr(int mode);      // STATIC_MODE
const char* AnthTypeStr(int type);       // ANTH_TYPE
const char* RadioProtStr(int protocol);  // radio protocol id
const char* RadioPwrStr(int power);      // RADIO_BPOWER
const char* DataConnStr(int link);       // BASE_LINK, ROVER_LINK
const char* LanguageStr(int language);   // display language
