/*
 * Tests UniqueFd with pipe ends: destruction and reset() close the held descriptor, a move leaves
 * the source at -1, and release() hands the descriptor back without closing it.
 */
#include "common/unique_fd.h"

#include <fcntl.h>

#include <gtest/gtest.h>

namespace lumbrelle {
namespace {

// F_GETFD fails with -1 on a descriptor that is not open.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Gives the write end to `other` and returns the read end, or -1 when pipe fails.
int OpenPipeEnd(UniqueFd& other) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    other.reset(ends[1]);
    return ends[0];
}

TEST(UniqueFd, ClosesWhatItHoldsOnDestructionAndReset) {
    UniqueFd writer;
    int reader = OpenPipeEnd(writer);
    ASSERT_GE(reader, 0);
    const int writeEnd = writer.get();
    {
        UniqueFd owner(reader);
        EXPECT_TRUE(IsOpen(reader));
    }
    EXPECT_FALSE(IsOpen(reader));
    writer.reset();
    EXPECT_FALSE(IsOpen(writeEnd));
    EXPECT_FALSE(writer.valid());
}

TEST(UniqueFd, MoveTransfersOwnershipAndReleaseGivesItUp) {
    UniqueFd writer;
    const int reader = OpenPipeEnd(writer);
    ASSERT_GE(reader, 0);
    UniqueFd first(reader);
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), reader);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(reader));
    EXPECT_EQ(third.release(), reader);
    EXPECT_FALSE(third.valid());
    EXPECT_TRUE(IsOpen(reader)) << "release must not close";
    ::close(reader);
}

}  // namespace
}  // namespace lumbrelle
