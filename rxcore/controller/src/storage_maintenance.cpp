// Freeing storage: the run's dump files, old debug directories, the whole
// storage on request.

#include "config/disk_manager.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "net/cmcc_sdk.h"
#include "net/ntrip_client.h"
#include "radio/radio.h"

namespace {

// The free debug space the debug cleanup aims at: 500 MiB.
constexpr long kDebugSpaceTarget = 524288000;

}  // namespace

// Each owned object is loaded once, so a concurrent release only drops the
// slot: the object itself lives until this call is done with it.
long CKorvanRTK::deleteCurDumpFile() {
    RTK_LOGD("deleteLogDir: delete cur log file, stop all dump");
    const auto gnss = m_gnss.load();
    const auto tilt = m_tiltCalc.load();
    CRadio* const radio = m_radio.load();
    const auto ntrip = m_ntripClient.load();
    CCmccSdk* const cmcc = m_cmcc.load();
    const auto hbManager = m_hbManager.load();

    // All the dumps are switched off before the files go, so that no object here is still writing
    // to a file while it is being deleted. The field book is asked first whether it is dumping;
    // the others are told regardless.
    if (gnss) gnss->LogDump(false, "");
    if (tilt) tilt->LogDump(false);
    if (radio) radio->LogDump(false, "");
    if (ntrip) ntrip->LogDump(false, "");
    if (cmcc) cmcc->LogDump(false, "");
    if (hbManager && hbManager->IsDump()) hbManager->LogDump(false, "");

    const long deleted = static_cast<long>(CDiskManager::DeleteCurDumpFiles());
    // With m_logDump at 0 the dumps stay off. Otherwise each restarts by its own flag, not by
    // whether it was running before; the NTRIP client, the correction service and the field book
    // share m_dumpNtrip.
    if (m_logDump == 0) {
        return deleted;
    }
    if (gnss && m_dumpGnss) gnss->LogDump(true, "");
    if (tilt && m_dumpTilt) tilt->LogDump(true);
    if (radio && m_dumpRadio) radio->LogDump(true, "");
    if (ntrip && m_dumpNtrip) ntrip->LogDump(true, "");
    if (cmcc && m_dumpNtrip) cmcc->LogDump(true, "");
    if (hbManager && m_dumpNtrip) hbManager->LogDump(true, "");
    return deleted;
}

void CKorvanRTK::deleteLogDir(long freeDebug) {
    // With 400 MiB free (419430400 bytes), need is 104857600, or 100 MiB. At exactly 500 MiB free
    // it is 0, which passes the test below, so the clean-up still runs; only more free space than
    // the target ends it here.
    const long need = kDebugSpaceTarget - freeDebug;
    RTK_LOGD("deleteLogDir: need del: %s", CDiskManager::formatSize(need).c_str());
    if (need < 0) {
        return;
    }
    long deleted = static_cast<long>(CDiskManager::DeleteLogFiles(static_cast<uint64_t>(need)));
    // The dumps of the current run are given up only when the older log files did not free enough,
    // because removing them interrupts the recording.
    if (deleted < need) {
        deleted += deleteCurDumpFile();
    }
    RTK_LOGD("deleteLogDir: after del dump, total delSize=%s", CDiskManager::formatSize(deleted).c_str());
    if (deleted > need) {
        return;
    }
    // The vision files are the last resort. The factory may supply no vision object, which counts
    // as 0 bytes deleted.
    IVisionStatics* const vision = m_factory->VisionStatics();
    const long visionDeleted = vision ? vision->DelVcCurDebugFiles() : 0;
    RTK_LOGD("deleteLogDir: after del vc, total delSize=%s", CDiskManager::formatSize(deleted + visionDeleted).c_str());
}

int CKorvanRTK::clearDisk() {
    RTK_LOGD("clear disk - except %s", CDiskManager::GetDebugPath().c_str());
    CDiskManager::clearDisk(rx::SysPath("/oem").c_str(), false);
    RTK_LOGD("clear disk - current dump files");
    // The dumps of the current run take their own path because their writers have to be stopped
    // first. InitDir follows both deletions, so it works on the cleared storage.
    deleteCurDumpFile();
    CDiskManager::InitDir();
    return 0;
}
