/*
 * Creates the family-specific packer, parser and updater behind their base classes. CreateFor
 * holds the choice that packers and parsers share, and the caller owns the result. A family
 * without a class of its own gives null and an error in the log.
 */
#include "gnss/gnss_helper.h"

#include "gnss/kvs_cmd_packer.h"
#include "gnss/kvs_rsp_parser.h"
#include "gnss/unicore_cmd_packer.h"
#include "gnss/unicore_rsp_parser.h"
#include "logging/logger_helper.h"

namespace {

// Families 0..2 have a packer and a parser of their own.
template <class Base, class Kvs, class Unicore>
std::unique_ptr<Base> CreateFor(int family) {
    switch (family) {
        case GNSS_BOARD_KVS:
            return std::make_unique<Kvs>();
        case GNSS_BOARD_UNICORE:
        case GNSS_BOARD_UNICORE_MINI:
            return std::make_unique<Unicore>();
        default:
            // Callers handle the null: CGnssCmdSender then does not wait for answers, and
            // CGnssCmder returns -1 for its commands.
            RTK_LOGE("gnss board not support: %d", family);
            return nullptr;
    }
}

}  // namespace

std::unique_ptr<CGnssCmdPacker> CGnssHelper::CreateGnssCmdPackerPtr(int family) {
    return CreateFor<CGnssCmdPacker, CKvsCmdPacker, CUnicoreCmdPacker>(family);
}

std::unique_ptr<CGnssRspParser> CGnssHelper::CreateGnssRspParserPtr(int family) {
    return CreateFor<CGnssRspParser, CKvsRspParser, CUnicoreRspParser>(family);
}

std::unique_ptr<CGnssUpdater> CGnssHelper::CreateGnssUpdaterPtr(GnssBoardT family, const std::string& directory,
                                                                unsigned first, unsigned second) {
    switch (family) {
        case GNSS_BOARD_KVS:
            return std::make_unique<CKorvanUpdater>(directory, first, second);
        case GNSS_BOARD_UNICORE:
            return std::make_unique<CUnicoreUpdater>(directory, first, second);
        // The mini boards share packer and parser with the other Unicore boards but have their own
        // updater.
        case GNSS_BOARD_UNICORE_MINI:
            return std::make_unique<CUnicoreMiniUpdater>(directory, first, second);
        default:
            RTK_LOGE("board type error: %d", static_cast<int>(family));
            return nullptr;
    }
}
