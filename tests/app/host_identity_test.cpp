#include "app/host_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

namespace lumbrelle {
namespace {

TEST(HostIdentityTest, NameIsTheKernelsHostName) {
    char expected[256] = {};
    ASSERT_EQ(::gethostname(expected, sizeof expected), 0);
    ScopedHostNameSource real(
        [](char* buffer, std::size_t length) { return ::gethostname(buffer, length); });
    EXPECT_EQ(LocalHostName(), "");
    EXPECT_TRUE(GetLocalHostIdentity());
    EXPECT_EQ(LocalHostName(), expected);
}

TEST(HostIdentityTest, MixedCaseIsKeptUnchanged) {
    ScopedHostNameSource fake([](char* buffer, std::size_t) {
        std::strcpy(buffer, "Build-Host07");
        return 0;
    });
    EXPECT_TRUE(GetLocalHostIdentity());
    EXPECT_EQ(LocalHostName(), "Build-Host07");
}

TEST(HostIdentityTest, FailureLeavesTheNameAsItWasAndSaysNothing) {
    ScopedHostNameSource fake([](char*, std::size_t) { return -1; });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(GetLocalHostIdentity());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(LocalHostName(), "");
}

TEST(HostIdentityTest, HundredCharactersFitOneMoreDoesNot) {
    ScopedHostNameSource full([](char* buffer, std::size_t length) {
        EXPECT_EQ(length, 101u);
        std::memset(buffer, 'h', 100);
        buffer[100] = '\0';
        return 0;
    });
    EXPECT_TRUE(GetLocalHostIdentity());
    EXPECT_EQ(LocalHostName(), std::string(100, 'h'));

    ScopedHostNameSource overfull([](char* buffer, std::size_t length) {
        std::memset(buffer, 'x', length);  // truncated without its NUL
        return 0;
    });
    EXPECT_FALSE(GetLocalHostIdentity());
    EXPECT_EQ(LocalHostName(), "");
}

}  // namespace
}  // namespace lumbrelle
