#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "devutil/phg_lib.h"

namespace vc {

// An image group record of the algorithm library, owned: room for
// max(num_img, 1) poses behind the fixed part, as the library lays it out.
struct ImageGroupDeleter {
    void operator()(ImageGroupInfo_t* group) const { std::free(group); }
};
using ImageGroupPtr = std::unique_ptr<ImageGroupInfo_t, ImageGroupDeleter>;

// Bytes of a record with room for max(count, 1) poses: 544 for 0 or 1.
constexpr size_t ImageGroupRecordSize(size_t count) {
    return offsetof(ImageGroupInfo_t, images) + sizeof(ImageEntry_t) * std::max<size_t>(count, 1);
}

// A zeroed record with room for max(count, 1) poses and num_img = count;
// null when memory runs out.
inline ImageGroupPtr NewImageGroup(uint16_t count) {
    ImageGroupPtr group(static_cast<ImageGroupInfo_t*>(std::calloc(1, ImageGroupRecordSize(count))));
    if (group) {
        group->num_img = count;
    }
    return group;
}

// Pose i of a record that has room for it (the poses run on past the one
// the struct declares).
inline ImageEntry_t* PoseAt(ImageGroupInfo_t* group, size_t i) { return group->images + i; }
inline const ImageEntry_t* PoseAt(const ImageGroupInfo_t* group, size_t i) { return group->images + i; }

}  // namespace vc
