#pragma once

#include <cstddef>
#include <cstdint>

// The NTRIP caster's settings as the web application exchanges them (104
// bytes). Texts are NUL-padded; one of 32 characters has no NUL.
struct ntripcastcfg_tag {
    uint32_t open;  // 1 while the caster has its listening socket, else 0
    uint32_t port;
    char mountPoint[32];
    char user[32];
    char password[32];
};
static_assert(sizeof(ntripcastcfg_tag) == 104);
static_assert(offsetof(ntripcastcfg_tag, port) == 4);
static_assert(offsetof(ntripcastcfg_tag, mountPoint) == 8);
static_assert(offsetof(ntripcastcfg_tag, user) == 40);
static_assert(offsetof(ntripcastcfg_tag, password) == 72);
