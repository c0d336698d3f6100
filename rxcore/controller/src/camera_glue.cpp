// The controller's side of the camera glue: the algorithm library's start
// and stop and the vision bridge's callbacks.

#include <cstdlib>
#include <memory>

#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "devutil/phg_adapter.h"
#include "logging/logger_helper.h"
#include "visbridge/vc_host.h"

int CKorvanRTK::StartPhg() {
    // The local pointer keeps this bridge alive and in use to the end of the method, even if m_vc
    // is given another meanwhile.
    const std::shared_ptr<IVisionBridge> vc = m_factory->CreateVisionBridge(*this);
    m_vc.store(vc);
    CPhgAdapter* adapter = CPhgAdapter::instance();
    adapter->Start(RTK_LOG_NAME);
    CDiskManager::InitPhgLog();

    // The braces zero every field, so a path nobody sets is null and the log line below can test
    // for it.
    PhgLibInitOptions options{};
    if (vc) {
        vc->InitVcPhgParam(options);
    }
    // Set after the bridge has filled the options, so the environment wins over a path set there.
    // It is null when the variable is not defined.
    options.config_file_path = std::getenv("PHG_OPTION_FILE_PATH");
    // make_unique zeroes the structure, so without tilt statics the library gets zeros. `options`
    // only borrows it, and it lives until the method returns, which covers UpdateVcPhgParam too.
    const auto drCfg = std::make_unique<DrCfg_tag>();
    if (ITiltStatics* tilt = m_factory->TiltStatics()) {
        tilt->GetDrConfig(drCfg.get());
    }
    options.drcfg = drCfg.get();
    RTK_LOGD(
        "DrCfg init data: ver=%d, imutype=%d, gnsstype=%d, rtktype=%d, gyrlsb=%.4f, acclsb=%.4f, dalsb=%.4f, "
        "dvlsb=%.4f",
        drCfg->ver, drCfg->imutype, drCfg->gnsstype, drCfg->rtktype, drCfg->gyrlsb, drCfg->acclsb, drCfg->dalsb,
        drCfg->dvlsb);

    const int result = adapter->PtrPhgLibInit(&options);
    RTK_LOGI("PtrPhglibInit. ret: %d, config_file_path: %s, keyframe_folder_path: %s", result,
             options.config_file_path != nullptr ? options.config_file_path : "(null)",
             options.keyframe_folder_path != nullptr ? options.keyframe_folder_path : "(null)");
    adapter->PtrPhgLibPostboxInit();
    RTK_LOGD("StartPhg PtrPhglibPostboxInit SUCC");
    RTK_LOGI("===StartPhg SUCC ===!");
    if (vc) {
        vc->UpdateVcPhgParam(options);
    }
    return 0;
}

int CKorvanRTK::StopPhg() {
    RTK_LOGD("stop phg");
    CPhgAdapter::instance()->Stop();
    return 0;
}

void CKorvanRTK::GetRoverInfoForVc(vc::RoverInfoParam& info) {
    CRtkCfg* cfg = m_rtkCfg;
    // Without a configuration the link is 0 and vrson stays 0; the base fields below are filled
    // either way.
    info.roverlink = cfg != nullptr ? static_cast<int32_t>(cfg->ROVER_LINK.load()) : 0;
    info.vrson = 0;
    if (cfg != nullptr) {
        // Links 3 and 7 each follow a setting of their own: link 3 with CORS_RVRS at 0 gives 0,
        // with any other value 1.
        switch (info.roverlink) {
            case 3:
                info.vrson = cfg->CORS_RVRS != 0;
                break;
            case 7:
                info.vrson = cfg->PDACORS_RVRS != 0;
                break;
            // These links' streams are a virtual reference station whatever the settings say.
            case 11:
            case 12:
                info.vrson = 1;
                break;
            default:
                break;
        }
    }
    // Copied once, so that position and antenna values come from one state of the received base.
    const ReceivedBase_t base = m_receivedBase.Copy();
    info.baseX = base.pos[0];
    info.baseY = base.pos[1];
    info.baseZ = base.pos[2];
    info.baseValid = static_cast<uint8_t>(base.posValid);
    info.baseAntType = base.antType;
    info.baseAntHeight = base.antHeight;
    info.baseAntPco1 = base.antPco[0];
    info.baseAntPco2 = base.antPco[1];
    info.baseAntPco3 = base.antPco[2];
}

// Camera work needs the tilt solution: switched on for this run, not saved.
int CKorvanRTK::ChangeConfigForVc() {
    CRtkCfg* cfg = m_rtkCfg;
    if (m_hasTilt != 0 && cfg != nullptr && cfg->TILT_ON == 0) {
        RTK_LOGI("open tilt in camera config");
        cfg->PutCfg("TILT_ON", 1);
        // Sets the live value beside the stored one, so a second call finds tilt on and does
        // nothing.
        cfg->TILT_ON = 1;
    }
    return 0;
}

// Camera status data carries nothing the controller acts on.
int CKorvanRTK::procCameraData(std::shared_ptr<CDataMsg>) { return 0; }
