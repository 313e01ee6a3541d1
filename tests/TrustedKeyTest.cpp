// A key file read once: the bytes as a verification reads them by path, a read failure kept with the
// very text a read by path raises, and one keyring shared by every thread that asks for it.

#include "openpgp/TrustedKey.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "TestFiles.h"

namespace {

std::shared_ptr<const TrustedKey> ReadOnce(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(descriptor, 0) << path;
    std::shared_ptr<const TrustedKey> key = TrustedKey::FromDescriptor(descriptor, path);
    close(descriptor);
    return key;
}

// What the read once holds is what a read by path gets: the same bytes, or the same failure text.
TEST(TrustedKeyTest, ReadOnceAnswersAsAReadByPath) {
    const std::string folder = TestFolder() + "trusted-key-folder";
    std::filesystem::create_directories(folder);
    const std::string fifo = TestFolder() + "trusted-key-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = TestFolder() + "trusted-key-empty";
    WriteText(empty, "");
    for (const std::string& path : {FixturePath("gpg1-key.asc"), empty, folder, fifo}) {
        const std::shared_ptr<const TrustedKey> key = ReadOnce(path);
        EXPECT_EQ(key->Path(), path);
        const std::string by_path = ErrorOf<FileIoException>([&] { TrustedKey::ReadFile(path); });
        EXPECT_EQ(ErrorOf<FileIoException>([&] { key->Bytes(); }), by_path) << path;
        EXPECT_EQ(key->IsRead(), by_path == "no exception") << path;
        if (key->IsRead()) {
            const std::span<const std::uint8_t> bytes = key->Bytes();
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), TrustedKey::ReadFile(path)) << path;
        }
    }
}

// The file changes after the read: the bytes stay those read.
TEST(TrustedKeyTest, BytesStayThoseRead) {
    const std::string path = TestFolder() + "trusted-key-changed";
    WriteText(path, "first");
    const std::shared_ptr<const TrustedKey> key = ReadOnce(path);
    WriteText(path, "second, and longer");
    const std::span<const std::uint8_t> bytes = key->Bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
}

// Every thread gets the one keyring; a malformed key file raises to every caller, each time.
TEST(TrustedKeyTest, OneKeyringForEveryThread) {
    const std::shared_ptr<const TrustedKey> key = ReadOnce(FixturePath("two-keys.asc"));
    std::vector<std::shared_ptr<const PgpKeyring>> keyrings(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < keyrings.size(); ++i) {
        threads.emplace_back([&, i] { keyrings[i] = key->Keyring(); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::shared_ptr<const PgpKeyring>& keyring : keyrings) {
        ASSERT_NE(keyring, nullptr);
        EXPECT_EQ(keyring, keyrings.front());
    }
    EXPECT_TRUE(keyrings.front()->HasCandidates());

    const std::string malformed = TestFolder() + "trusted-key-malformed";
    WriteText(malformed, "not a key\n");
    const std::shared_ptr<const TrustedKey> bad = ReadOnce(malformed);
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(ErrorOf<DataFormatException>([&] { bad->Keyring(); }),
                  ErrorOf<DataFormatException>([&] { PgpKeyring(TrustedKey::ReadFile(malformed)); }));
    }
}

}  // namespace

namespace {

// One cap per reading, applied before the bytes are read: the keyring's reading refuses a file
// above 16 MiB, the store's reading still takes it (it always did), and the keyring refuses such
// bytes read for the store, with the same text.
TEST(TrustedKeyTest, EachReadingCapsTheFileItTakes) {
    const std::string path = TestFolder() + "trusted-key-oversized";
    const std::uint64_t cap = KeyFileReading::Modern()._MaximumFileSize;
    std::ofstream(path).close();
    for (const std::uint64_t size : {cap, cap + 1}) {
        std::filesystem::resize_file(path, size);
        const std::string modern = ErrorOf<DataFormatException>([&] { TrustedKey::ReadFile(path, KeyFileReading::Modern()); });
        EXPECT_EQ(modern, size > cap ? "Invalid format of data: PGP public key file is too large" : "no exception") << size;
        EXPECT_EQ(TrustedKey::ReadFile(path, KeyFileReading::Legacy()).size(), size);
    }
    const std::vector<std::uint8_t> oversized(cap + 1, 0x99);
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { PgpKeyring keyring(oversized); }),
              "Invalid format of data: PGP public key file is too large");
}

}  // namespace
