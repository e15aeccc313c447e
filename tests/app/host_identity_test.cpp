/*
 * Tests GetLocalHostIdentity, which reads the host name through a source that ScopedHostNameSource
 * replaces for a scope, and stores it for LocalHostName. A successful read keeps the name exactly
 * as given. A failing read returns false, writes nothing to standard error and keeps the name read
 * before.
 */
#include "app/host_identity.h"

#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

// With the real gethostname as the source, the stored name matches the kernel's; before the first
// successful read here it is empty.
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

// A source that names the host on its first call and fails from then on, so
// a failure meets a name that is already there.
int g_calls = 0;

int FirstNameThenFails(char* buffer, std::size_t) {
    if (g_calls++ > 0) return -1;
    std::strcpy(buffer, "first-host");
    return 0;
}

// The second call fills the whole buffer with no terminating NUL, which the read must treat as a
// failure.
int FirstNameThenTooLong(char* buffer, std::size_t length) {
    if (g_calls++ > 0) {
        std::memset(buffer, 'x', length);  // truncated without its NUL
    } else {
        std::strcpy(buffer, "first-host");
    }
    return 0;
}

class HostIdentityFailureTest : public ::testing::TestWithParam<HostNameSource> {
protected:
    // Resets the call counter so that each parameter's first call names the host.
    void SetUp() override { g_calls = 0; }
};

TEST_P(HostIdentityFailureTest, FailureKeepsTheNameReadBeforeAndSaysNothing) {
    ScopedHostNameSource source(GetParam());
    ASSERT_TRUE(GetLocalHostIdentity());
    ASSERT_EQ(LocalHostName(), "first-host");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(GetLocalHostIdentity());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(LocalHostName(), "first-host");
}

INSTANTIATE_TEST_SUITE_P(Sources, HostIdentityFailureTest,
                         ::testing::Values(&FirstNameThenFails, &FirstNameThenTooLong),
                         [](const auto& info) {
                             // Index 0 is FirstNameThenFails and index 1 is FirstNameThenTooLong,
                             // in the order given to Values.
                             return std::string(info.index == 0 ? "CallFails" : "NameTooLong");
                         });

TEST(HostIdentityTest, HundredCharactersFit) {
    ScopedHostNameSource full([](char* buffer, std::size_t length) {
        // The buffer offered is 101 bytes: room for 100 characters and the NUL.
        EXPECT_EQ(length, 101u);
        std::memset(buffer, 'h', 100);
        buffer[100] = '\0';
        return 0;
    });
    EXPECT_TRUE(GetLocalHostIdentity());
    EXPECT_EQ(LocalHostName(), std::string(100, 'h'));
}

}  // namespace
}  // namespace lumbrelle
