/*
 * Puts the given keys into the process's shared CRtkCfg, flushes them and then updates its cache,
 * in that order.
 */
#include "controller_test/configure.h"

#include "config/rtk_cfg.h"

namespace controller_test {

void Configure(std::initializer_list<std::pair<const char*, std::string>> keys) {
    CRtkCfg* cfg = CRtkCfg::GetInstance();
    for (const auto& [key, value] : keys) {
        cfg->PutCfg(key, value);
    }
    cfg->Flush();
    cfg->UpdateCache();
}

}  // namespace controller_test
