/*
 * Measures the bytes of the configuration file that go to anything but known settings, and cuts
 * them back when they pass their bound. The sum and the trim use the same size per item, so an
 * item whose size is 0 passes through the trim untouched.
 */
#include "cfg_room.h"

#include <functional>
#include <numeric>
#include <utility>

#include "cfg_file_format.h"
#include "cfg_key_table.h"

namespace rx::config {

namespace {

bool IsKnownSetting(const CfgItem_t& item) { return !item.value.empty() && IsKnownKey(item.key); }

}  // namespace

size_t ForeignSize(const CfgItem_t& item) { return IsKnownSetting(item) ? item.comment.size() : RenderedSize(item); }

size_t ForeignShare(const std::vector<CfgItem_t>& items) {
    return std::transform_reduce(items.begin(), items.end(), size_t{0}, std::plus<>(),
                                 [](const CfgItem_t& item) { return ForeignSize(item); });
}

size_t TrimForeignShare(std::vector<CfgItem_t>& items) {
    size_t share = ForeignShare(items);
    if (share <= kForeignShareMax) {
        return 0;
    }
    size_t trimmed = 0;
    std::vector<CfgItem_t> kept;
    kept.reserve(items.size());
    for (CfgItem_t& item : items) {
        const size_t size = ForeignSize(item);
        // Walking from the front, each cut lowers the share; once it is within the bound, the
        // remaining items move over unchanged.
        if (share > kForeignShareMax && size > 0) {
            share -= size;
            ++trimmed;
            if (!IsKnownSetting(item)) {
                continue;
            }
            item.comment.clear();
        }
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
    return trimmed;
}

}  // namespace rx::config
