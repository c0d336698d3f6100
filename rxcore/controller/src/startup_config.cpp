// Start-up configuration: the environment, the configuration store, the
// records for the web application and the process-wide stores.

#include "config/sqlite_store.h"
#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::initRxcoreEnv() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initRtkConfig() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initDevInfo() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initCamera() { RX_NOT_BUILT(-1); }
int CKorvanRTK::loadGnssMask() { RX_NOT_BUILT(-1); }
int CKorvanRTK::loadLogDumpCfg() { RX_NOT_BUILT(-1); }

int CKorvanRTK::initSQLite() {
    m_sqlite = CSQLite::GetInstance();
    return 0;
}

int CKorvanRTK::initSatsInfo() {
    posinfo_tag position{};
    position.fresh = 1;
    m_posInfo.Store(position);
    m_satTables.Store(svinfo_tag{});
    return 0;
}

int CKorvanRTK::initBtConfig() {
    m_btCfgRec = {};
    return 0;
}

int CKorvanRTK::initEnetConfig() {
    m_enetCfgRec = {};
    return 0;
}

int CKorvanRTK::initRadioConfig() {
    m_radioCfgRec = {};
    return 0;
}

int CKorvanRTK::initTimeManager() {
    ControllerLock lock(*this, "initTimeManager");
    if (m_timeManager == nullptr) {
        m_timeManager = m_factory->GetTimeManager();
    }
    return 0;
}
