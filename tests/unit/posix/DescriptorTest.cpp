// The POSIX layer's descriptor helpers: every byte is written or the failure is named, and the
// clean-up after a failure leaves the error the caller reports.
#include "platform/posix/Descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

using platform::ScopedDescriptor;

// More than a pipe holds, so the writer sees partial writes while the reader drains it.
TEST(DescriptorTest, WriteAllDeliversEveryByteThroughPartialWrites) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ScopedDescriptor reader(fds[0]);
    std::string sent(1 << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i * 7 + i / 4096);
    }
    std::string received;
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(reader.Get(), buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    {
        ScopedDescriptor writer(fds[1]);
        EXPECT_TRUE(platform::WriteAll(writer.Get(), sent.data(), sent.size()));
    }
    drain.join();
    EXPECT_EQ(sent, received);
}

TEST(DescriptorTest, WriteAllNamesTheFailure) {
    struct Case {
        const char* pszWhat;
        int nDescriptor;
        int nError;
    };
    ScopedDescriptor full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.Valid());
    ScopedDescriptor readOnly(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(readOnly.Valid());
    for (const Case& test : {Case{"a full device", full.Get(), ENOSPC},
                             Case{"a descriptor open for reading", readOnly.Get(), EBADF},
                             Case{"no descriptor", -1, EBADF}}) {
        SCOPED_TRACE(test.pszWhat);
        errno = 0;
        EXPECT_FALSE(platform::WriteAll(test.nDescriptor, "data", 4));
        EXPECT_EQ(test.nError, errno);
    }
}

// The error of the failure a caller is cleaning up after survives the clean-up, whether the
// clean-up itself works or fails.
TEST(DescriptorTest, CleanUpKeepsTheCallersError) {
    const int nDescriptor = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nDescriptor, 0);
    errno = ENOSPC;
    platform::CloseKeepingError(nDescriptor);
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(-1, fcntl(nDescriptor, F_GETFD)) << "the descriptor is closed";

    errno = EIO;
    platform::UnlinkKeepingError("/nonexistent/zeplpd/file");
    EXPECT_EQ(EIO, errno);

    errno = EACCES;
    { ScopedDescriptor scoped(open("/dev/null", O_WRONLY | O_CLOEXEC)); }
    EXPECT_EQ(EACCES, errno);
}

TEST(DescriptorTest, ScopedDescriptorClosesOnceAndHandsOver) {
    const int nDescriptor = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nDescriptor, 0);
    {
        ScopedDescriptor scoped(nDescriptor);
        EXPECT_TRUE(scoped.Close());
        EXPECT_FALSE(scoped.Valid());
        EXPECT_FALSE(scoped.Close()) << "a second close has nothing to close";
        EXPECT_EQ(EBADF, errno);
    }
    const int nKept = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nKept, 0);
    {
        ScopedDescriptor scoped(nKept);
        EXPECT_EQ(nKept, scoped.Release());
    }
    EXPECT_EQ(0, fcntl(nKept, F_GETFD) & ~FD_CLOEXEC) << "a released descriptor stays open";
    close(nKept);
}

}  // namespace
