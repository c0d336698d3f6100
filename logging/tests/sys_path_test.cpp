/*
 * Runs rx::SysPath over pairs of RX_SYSROOT value and path: an absolute path is put under the root
 * with one slash between them, so "/tmp/root//" and "/sys/class" give "/tmp/root/sys/class", and a
 * relative path comes back unchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "logging/sys_path.h"

namespace {

TEST(SysPath, MapsAbsolutePathsUnderTheRootWhenSet) {
    struct Case {
        const char* root;  // nullptr: unset
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/var/run/rxcore.pid", "/var/run/rxcore.pid"},
        {"", "/dev/ttyS1", "/dev/ttyS1"},
        {"/tmp/root", "/dev/ttyS1", "/tmp/root/dev/ttyS1"},
        {"/tmp/root/", "/oem/LOG", "/tmp/root/oem/LOG"},
        {"/tmp/root//", "/sys/class", "/tmp/root/sys/class"},
        {"/", "/etc/hosts", "/etc/hosts"},
        {"/tmp/root", "relative/file", "relative/file"},
    };
    for (const auto& c : cases) {
        if (c.root) {
            setenv("RX_SYSROOT", c.root, 1);
        } else {
            // Clears what an earlier row or the environment set; a null root cannot go through
            // setenv.
            unsetenv("RX_SYSROOT");
        }
        EXPECT_EQ(c.expected, rx::SysPath(c.path)) << (c.root ? c.root : "(unset)") << " " << c.path;
    }
    unsetenv("RX_SYSROOT");
}

}  // namespace
