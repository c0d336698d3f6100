/*
 * Turns a radio model number into the driver that serves it. GetRadio searches a constant table by
 * number, logs the row's text and calls the row's function to get the driver, so the other drivers
 * in the table are not touched. An unknown number is logged and gives null, which callers have to
 * check.
 */
#include "radio/radio_factory.h"

#include <algorithm>
#include <iterator>

#include "logging/logger_helper.h"
#include "radio/radio_alinco.h"
#include "radio/radio_harxon.h"
#include "radio/radio_harxon_mini.h"
#include "radio/radio_satel.h"

namespace {

struct ModelRow {
    int model;
    CRadio* (*driver)();
    const char* logLine;
};

// Models 4 and 5 are separate numbers for one driver and return the same instance.
constexpr ModelRow kModels[] = {
    {1, []() -> CRadio* { return CRadioHarxon::GetInstance(); }, "Radio Model Harxon."},
    {2, []() -> CRadio* { return CRadioSatel::GetInstance(); }, "Radio Model Satel."},
    {3, []() -> CRadio* { return CRadioAlinco::GetInstance(); }, "Radio Model Alinco."},
    {4, []() -> CRadio* { return CRadioHarxonM::GetInstance(); }, "Radio Model Harxon Mini."},
    {5, []() -> CRadio* { return CRadioHarxonM::GetInstance(); }, "Radio Model Harxon Mini."},
};

}  // namespace

CRadio* CRadioFactory::GetRadio(int model) {
    const auto* row = std::find_if(std::begin(kModels), std::end(kModels),
                                   [model](const ModelRow& candidate) { return candidate.model == model; });
    if (row == std::end(kModels)) {
        RTK_LOGD("Radio Model Not Specified.");
        return nullptr;
    }
    RTK_LOGD("%s", row->logLine);
    return row->driver();
}
