#include "cfg_room.h"

#include <functional>
#include <numeric>

#include "cfg_file_format.h"
#include "cfg_key_table.h"

namespace rx::config {

size_t ForeignSize(const CfgItem_t& item) {
    const bool knownSetting = !item.value.empty() && IsKnownKey(item.key);
    return knownSetting ? item.comment.size() : RenderedSize(item);
}

size_t ForeignShare(const std::vector<CfgItem_t>& items) {
    return std::transform_reduce(items.begin(), items.end(), size_t{0}, std::plus<>(),
                                 [](const CfgItem_t& item) { return ForeignSize(item); });
}

}  // namespace rx::config
