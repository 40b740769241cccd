/*
 * Checks that namedFileKind tells what a path names without opening it: a regular file with its
 * size, nothing, a named pipe, a folder, a device or a socket, following a symbolic link to its
 * target. It also checks that whyNotARegularFile words a refusal for each kind that is not a
 * regular file, with control characters in the name shown as '?'. The fixture makes a private
 * folder under /tmp for each test and removes it, closing the socket first if one was made.
 */
#include "Files/NamedFileCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Veltrinox;

namespace
{
class NamedFileCheckTest : public ::testing::Test
{
protected:
    NamedFileCheckTest()
    {
        // mkdtemp fills in the XXXXXX of this local buffer, so the result is copied into root
        // before the buffer goes out of scope.
        char pattern[] = "/tmp/karvell-named-XXXXXX";
        root = ::mkdtemp (pattern);
    }
    ~NamedFileCheckTest() override
    {
        if (socketFd >= 0)
            ::close (socketFd);
        std::filesystem::remove_all (root);
    }

    std::string root;
    int socketFd = -1;
};

// Looking at what a path names never opens it: a named pipe without a
// writer is refused at once, where opening it would wait for ever.
TEST_F (NamedFileCheckTest, OnlyARegularFilePassesAndEachOtherKindSaysWhatItIs)
{
    const std::string file = root + "/lead.k2p", fifo = root + "/pipe.k2p", folder = root + "/folder.k2u",
                      socket = root + "/sock.k2p", link = root + "/link.k2p";
    { std::FILE* f = std::fopen (file.c_str(), "w"); ASSERT_NE (f, nullptr); std::fputs ("12345", f); std::fclose (f); }
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    ASSERT_EQ (::mkdir (folder.c_str(), 0700), 0);
    // The link points at the pipe, and its case expects Fifo: the target is judged, not the link.
    ASSERT_EQ (::symlink (fifo.c_str(), link.c_str()), 0);
    socketFd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // snprintf cuts the path to fit sun_path instead of writing past it.
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", socket.c_str());
    ASSERT_EQ (::bind (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    struct Case
    {
        std::string path;
        NamedFileKind kind;
        std::string why;
    };
    // Missing and Regular carry no message: a regular file is not refused, and opening a missing
    // one reports it at once.
    const Case cases[] {
        { file, NamedFileKind::Regular, "" },
        { root + "/missing.k2p", NamedFileKind::Missing, "" }, // opening says so itself, at once
        { fifo, NamedFileKind::Fifo, "Cannot open '" + fifo + "': it is a named pipe (FIFO), not a file" },
        { link, NamedFileKind::Fifo, "Cannot open '" + link + "': it is a named pipe (FIFO), not a file" },
        { folder, NamedFileKind::Folder, "Cannot open '" + folder + "': it is a folder, not a file" },
        { "/dev/zero", NamedFileKind::Device, "Cannot open '/dev/zero': it is a device, not a file" },
        { socket, NamedFileKind::Socket, "Cannot open '" + socket + "': it is a socket, not a file" },
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        uint64_t size = 0;
        EXPECT_EQ (namedFileKind (c.path, &size), c.kind);
        // Only the regular file reports a size, the five bytes of "12345"; every other kind leaves
        // it at 0.
        EXPECT_EQ (size, c.kind == NamedFileKind::Regular ? 5u : 0u);
        EXPECT_EQ (whyNotARegularFile (c.path), c.why);
    }
    // The pipe has no writer, so a check that opened it would block and the loop would not finish
    // within a second.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1));
}

TEST_F (NamedFileCheckTest, TheNameInTheMessageCarriesNoControlCharacter)
{
    const std::string fifo = root + "/evil\x1b]0;x\x07.k2p";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    // The ESC and BEL bytes in the name each come out as '?', so printing the message cannot send
    // a terminal sequence.
    EXPECT_EQ (whyNotARegularFile (fifo), "Cannot open '" + root + "/evil?]0;x?.k2p': it is a named pipe (FIFO), not a file");
}
} // namespace
