/*
 * Exercises FileHelper on real files and folders: opening, reading, writing, copying, path
 * handling and deleting whole trees. Each fixture test works below dir_, a resolved absolute path,
 * and may change the working directory, which TearDown restores before it deletes the folder.
 * Failures are compared by exact text through ErrorOf, with the system's part taken from strerror.
 * Files are often written through one object in an inner scope and read back after it has closed.
 */
#include "support/FileHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ErrorOf.h"
#include "TestFiles.h"
#include "support/Exceptions.h"

namespace {

// Taking the text from the system keeps the expected messages right whatever wording the platform
// uses.
std::string ErrorText(int error) { return std::strerror(error); }

// Each test works in a fresh folder of its own (absolute path, no trailing "/"), removed after.
class FileHelperTest : public testing::Test {
protected:
    void SetUp() override {
        // getcwd returns a path without symbolic links, and several tests compare it with dir_, so
        // dir_ is resolved in the same way first.
        dir_ = FileHelper::GetSystemFullPath(folder_.Path());
        ASSERT_FALSE(dir_.empty());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
    }
    void TearDown() override {
        // Leaving the folder comes before deleting it. Otherwise the process would stay in a
        // removed folder, and getcwd in the next SetUp would fail.
        ASSERT_EQ(chdir(savedCwd_.c_str()), 0);
        FileHelper::DeleteFolder(dir_);
        EXPECT_FALSE(PathExists(dir_));
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    TempDir folder_;
    std::string dir_;
    std::string savedCwd_;
};

TEST_F(FileHelperTest, MissingFileRaisesNotFoundWithPathAndErrorText) {
    const std::string path = Path("absent.rpm");
    EXPECT_EQ(ErrorOf<FileNotFoundException>([&] { FileHelper file(path); }),
              "File operation error: File not found: Cannot find file " + path + ": " + ErrorText(ENOENT));
}

TEST_F(FileHelperTest, UnreadableFileRaisesCannotOpen) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: root reads a file whatever its permissions, so no unreadable file can be made";
    const std::string path = Path("locked");
    WriteBytes(path, {1});
    // With no permission bits even the owner is refused, which gives EACCES; only root gets past
    // that.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // The exact text also tells it from a missing file, whose exception is a FileIoException too.
    EXPECT_EQ(ErrorOf<FileIoException>([&] { FileHelper file(path); }),
              "File operation error: Cannot open file " + path + ": " + ErrorText(EACCES));
    // The file is there but cannot be opened, and the answer is false, so this query tells more
    // than mere presence.
    EXPECT_FALSE(FileHelper::IsExist(path));
}

// Where only a regular file will do, anything else is refused without waiting on it: opening a
// FIFO that no one writes would block, and a device may never end. A folder stays a folder object.
TEST_F(FileHelperTest, RegularFileOnlyRefusesFifosAndDevicesAtOnce) {
    const std::string fifo = Path("key.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToFifo = Path("key.asc");
    ASSERT_EQ(symlink(fifo.c_str(), linkToFifo.c_str()), 0);
    // The link shows that the type of its target decides, while the message names the path as it
    // was given.
    for (const std::string& path : {fifo, linkToFifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        try {
            FileHelper file(path, FileHelper::Accept::RegularFile);
            ADD_FAILURE() << path;
        } catch (const FileIoException& e) {
            EXPECT_EQ(std::string(e.what()), "File operation error: Cannot open file " + path + ": Not a regular file");
        }
    }

    WriteBytes(Path("key"), {1, 2, 3});
    FileHelper regular(Path("key"), FileHelper::Accept::RegularFile);
    std::uint8_t bytes[4] = {};
    // Four bytes are asked for and three exist, so the count returned is 3 and the last buffer
    // byte is not filled.
    EXPECT_EQ(regular.Read(bytes, 0, sizeof bytes), 3u);
    EXPECT_EQ(bytes[2], 3u);
    // The restriction concerns what would be opened as a file; a folder still gives a folder
    // object instead of an exception.
    EXPECT_TRUE(FileHelper(dir_, FileHelper::Accept::RegularFile).IsFolder());
    EXPECT_THROW(FileHelper(Path("absent"), FileHelper::Accept::RegularFile), FileNotFoundException);
}

TEST_F(FileHelperTest, FolderObjectReadsZeroAndIgnoresWrites) {
    FileHelper folder(dir_);
    EXPECT_TRUE(folder.IsFolder());
    EXPECT_EQ(folder.GetSize(), 0u);
    EXPECT_EQ(folder.GetUInt8(0), 0u);
    EXPECT_EQ(folder.GetUInt16(0), 0u);
    EXPECT_EQ(folder.GetUInt32(0), 0u);
    EXPECT_EQ(folder.GetUInt64(0), 0u);
    // Positioning and writing do nothing on a folder object and raise nothing, and Remove leaves
    // the folder in place.
    folder.SetPosition(10);
    folder.WriteBlock("x", 1);
    folder.AddBlankArea(3);
    folder.Remove();
    EXPECT_TRUE(PathExists(dir_));
    char byte;
    // Unlike SetPosition and the integer getters, Seek and the raw Read do raise on a folder
    // object.
    EXPECT_THROW(folder.Seek(0), FileIoException);
    EXPECT_THROW(folder.Read(&byte, 1), FileIoException);

    // The writing constructor on a path that names a folder also yields a folder object.
    FileHelper::CreateFolder(Path("sub"));
    // Folder and name are simply joined, so the separator has to come with the first argument.
    FileHelper written(dir_ + "/", "sub");
    EXPECT_TRUE(written.IsFolder());
}

TEST_F(FileHelperTest, IntegersComeInLittleEndianOrderAndZeroPastTheEnd) {
    const std::string path = Path("ints");
    // The 15 bytes are laid out so that each getter has a distinct expected value; the last byte,
    // 0xAB, serves the read that runs past the end.
    WriteBytes(path, {0x00, 0x05, 0x00, 0x00, 0x00, 0x3E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAB});
    FileHelper file(path);
    EXPECT_EQ(file.GetUInt8(1), 0x05u);
    // Bytes 00 05 with the lowest first give 0x0500.
    EXPECT_EQ(file.GetUInt16(0), 0x500u);
    // Offsets 2 to 5 hold 00 00 00 3E, so the last byte becomes the highest.
    EXPECT_EQ(file.GetUInt32(2), 0x3E000000u);
    EXPECT_EQ(file.GetUInt64(6), 0x0807060504030201u);
    // A read that ends early leaves no trace of the previous one in the result.
    EXPECT_EQ(file.GetUInt32(14), 0xABu);
    // Offset 15 is exactly the file size: no byte is left, and the result is 0 without an
    // exception.
    EXPECT_EQ(file.GetUInt16(15), 0u);
    EXPECT_EQ(file.GetUInt64(1000), 0u);
}

TEST_F(FileHelperTest, ReadStopsAtTheEndOfTheFile) {
    const std::string path = Path("data");
    std::vector<std::uint8_t> bytes(105);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    WriteBytes(path, bytes);
    FileHelper file(path);
    EXPECT_EQ(file.GetSize(), 105u);
    std::uint8_t buffer[10] = {};
    // From offset 100 of 105 only 5 of the 10 bytes remain, and the count says so.
    EXPECT_EQ(file.Read(buffer, 100, 10), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), std::vector<std::uint8_t>(bytes.begin() + 100, bytes.end()));
    // Without an offset, reading goes on from the current position, which the previous call left
    // at the end.
    EXPECT_EQ(file.Read(buffer, 10), 0u);
    // An offset far past the end is no error; it yields 0 bytes.
    EXPECT_EQ(file.Read(buffer, 500, 10), 0u);
    file.SetPosition(3);
    EXPECT_EQ(file.Read(buffer, 2), 2u);
    EXPECT_EQ(buffer[0], 3u);
    EXPECT_EQ(buffer[1], 4u);
}

TEST_F(FileHelperTest, ObjectWithoutStreamRaisesOnStreamOperations) {
    const std::string path = Path("closed");
    WriteBytes(path, {1, 2, 3});
    FileHelper file(path);
    file.Close();
    // Closing twice must be harmless.
    file.Close();
    std::uint8_t buffer[4];
    const std::string positioning = "File operation error: Error on positioning file: " + path;
    // Takes any callable, so each operation below can be checked against its whole message in one
    // line.
    const auto expectText = [](auto&& operation, const std::string& text) {
        EXPECT_EQ(ErrorOf<FileIoException>(operation), text);
    };
    expectText([&] { file.Seek(0); }, positioning);
    expectText([&] { file.SetPosition(0); }, positioning);
    // An integer getter positions before it reads, so a closed object fails with the positioning
    // text and not the reading one.
    expectText([&] { file.GetUInt32(0); }, positioning);
    expectText([&] { file.Read(buffer, 1); }, "File operation error: Error on reading from file: " + path);
    expectText([&] { file.WriteBlock(buffer, 1); }, "File operation error: Error on writing to file: " + path);
    file.Remove();  // nothing to close, nothing deleted
    EXPECT_TRUE(PathExists(path));
}

TEST_F(FileHelperTest, RemoveClosesAndDeletesTheFile) {
    const std::string path = Path("doomed");
    WriteBytes(path, {1});
    FileHelper file(path);
    file.Remove();
    EXPECT_FALSE(PathExists(path));
    // Once the file is removed, neither a second Remove nor a Close raises.
    file.Remove();
    file.Close();
}

TEST_F(FileHelperTest, WritingConstructorJoinsWithoutSeparator) {
    FileHelper::CreateFolder(Path("a"));
    {
        // The parts are joined as they are: "a/b" and "c" name the file "a/bc", not a file in a
        // folder "a/b".
        FileHelper file(Path("a/b"), "c");
        EXPECT_EQ(file.GetName(), Path("a/bc"));
        EXPECT_FALSE(file.IsFolder());
        file.WriteBlock("xy", 2);
    }
    EXPECT_EQ(ReadBytes(Path("a/bc")), (std::vector<std::uint8_t>{'x', 'y'}));

    // The folder "none" does not exist, and the constructor does not create it.
    const std::string missing = Path("none/") + "c";
    EXPECT_EQ(ErrorOf<FileIoException>([&] { FileHelper file(Path("none/"), "c"); }),
              "File operation error: Cannot open file " + missing + ": " + ErrorText(ENOENT));
}

TEST_F(FileHelperTest, BlankAreasAndCopiedRanges) {
    std::vector<std::uint8_t> source(120);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i + 1);
    WriteBytes(Path("source"), source);
    FileHelper input(Path("source"));
    {
        FileHelper output(dir_ + "/", "copy");
        // The output builds up as 1 marker byte, 3 blank ones, 16 copied ones, 4 from the range
        // crossing the end, and 10000 blank ones.
        output.WriteBlock("\x7F", 1);
        output.AddBlankArea(0);
        output.AddBlankArea(3);
        // The end offset is exclusive: 96 to 112 copies 16 bytes, and 50 to 50 on the next line
        // copies none.
        input.CopyData(&output, 96, 112);
        input.CopyData(&output, 50, 50);
        // Past the end of the source the copy is padded with zero bytes.
        input.CopyData(&output, 118, 122);
        // The scope ends after this line so that the output is closed before the file is read
        // back.
        output.AddBlankArea(10000);
    }
    std::vector<std::uint8_t> expected(1 + 3 + 16 + 4 + 10000, 0);
    expected[0] = 0x7F;
    std::copy(source.begin() + 96, source.begin() + 112, expected.begin() + 4);
    // Byte i of the source holds i + 1, so offsets 118 and 119 give 119 and 120. The other two
    // bytes of that range lie past the end of 120 and stay zero at positions 22 and 23.
    expected[20] = 119;
    expected[21] = 120;
    EXPECT_EQ(ReadBytes(Path("copy")), expected);
}

TEST_F(FileHelperTest, CopyDataAcrossSeveralBlocks) {
    // Three full buffers and a remainder make the copy loop run several times and finish with a
    // partial block.
    const std::size_t size = 3 * FileHelper::GetBufferSize() + 17;
    std::vector<std::uint8_t> source(size);
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern along the file,
    // so a block copied twice or from the wrong place is noticed.
    for (std::size_t i = 0; i < size; ++i) source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    WriteBytes(Path("big"), source);
    FileHelper input(Path("big"));
    {
        FileHelper output(dir_ + "/", "big.copy");
        // Starting at 5 keeps the source blocks off buffer boundaries; 3 buffers plus 12 bytes are
        // copied.
        input.CopyData(&output, 5, size);
    }
    EXPECT_EQ(ReadBytes(Path("big.copy")), std::vector<std::uint8_t>(source.begin() + 5, source.end()));
}

TEST_F(FileHelperTest, OffsetsBeyondFourGibibytes) {
    // The offset is 4294967301. Cut to 32 bits it would become 5, so a narrowed offset would land
    // near the start of the file.
    const std::uint64_t far = (std::uint64_t{1} << 32) + 5;
    {
        FileHelper output(dir_ + "/", "sparse");
        // Seeking past the end and then writing leaves a hole that reads as zeros, and on file
        // systems with sparse files it takes hardly any space.
        output.Seek(far);
        output.WriteBlock("\x42\x43", 2);
    }
    FileHelper input(Path("sparse"));
    EXPECT_EQ(input.GetUInt8(far), 0x42u);
    EXPECT_EQ(input.GetUInt16(far), 0x4342u);
    // Only 0x42 and 0x43 are left before the end, so the two upper bytes of the result are zero.
    EXPECT_EQ(input.GetUInt32(far), 0x4342u);
    EXPECT_EQ(input.GetUInt8(far - 1), 0u);
    std::uint8_t buffer[4] = {};
    // far + 1 is the offset of the last byte, so one of the four requested bytes arrives.
    EXPECT_EQ(input.Read(buffer, far + 1, 4), 1u);
    EXPECT_EQ(buffer[0], 0x43u);
    // The size is 64-bit on every target; only a file to be held in memory whole must fit it.
    EXPECT_EQ(input.GetSize(), far + 2);
    // The branch depends on the width of size_t: where it has 32 bits, a file of this size cannot
    // be held in memory and must be refused.
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
        EXPECT_EQ(ErrorOf<FileIoException>([&] { input.GetLoadableSize(); }),
                  "File operation error: Size of file exceeds the range of this platform: " + Path("sparse"));
    } else {
        EXPECT_EQ(static_cast<std::uint64_t>(input.GetLoadableSize()), far + 2);
    }
}

TEST_F(FileHelperTest, StatusQueriesOnAVanishedPath) {
    const std::string path = Path("stamped");
    WriteBytes(path, {1, 2});
    const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    FileHelper file(path);
    EXPECT_EQ(file.GetModificationTime(), 1000000000);
    // The object still has the file open, but the path is gone. Both queries below fail with
    // ENOENT, so they go by the path and not by the open stream.
    ASSERT_EQ(unlink(path.c_str()), 0);
    const std::string expected = "File operation error: " + ErrorText(ENOENT);
    EXPECT_EQ(ErrorOf<FileIoException>([&] { file.GetSize(); }), expected);
    EXPECT_EQ(ErrorOf<FileIoException>([&] { file.GetModificationTime(); }), expected);
    // This query answers false for a missing file where the two above raise.
    EXPECT_FALSE(FileHelper::isLargeFile(path.c_str()));
}

TEST(FileHelperPaths, SplitNames) {
    struct Case { std::string path; char separator; std::string fileName; };
    // The name is whatever follows the last separator: the whole text when there is none, and
    // nothing when the path ends with one. In "a/b\c" only the separator asked for counts.
    const Case names[] = {{"dir/file.rpm", '/', "file.rpm"}, {"file.rpm", '/', "file.rpm"}, {"dir/", '/', ""},
                          {"a\\b\\c.txt", '\\', "c.txt"}, {"a/b\\c", '\\', "c"}};
    for (const Case& c : names) {
        EXPECT_EQ(FileHelper::GetFileName(c.path, c.separator), c.fileName) << c.path;
    }
    EXPECT_EQ(FileHelper::GetFileName("x/y/z"), "z");

    // The folder is whatever comes before the last slash, so "/c" gives an empty text. A name
    // without any slash comes back unchanged, not empty.
    const std::pair<std::string, std::string> paths[] = {{"a/b/c", "a/b"}, {"/c", ""}, {"c", "c"}, {"a/", "a"}};
    for (const auto& [path, folder] : paths) {
        EXPECT_EQ(FileHelper::GetFilePath(path), folder) << path;
    }
}

TEST_F(FileHelperTest, RestoreRelativePathsAgainstTheWorkingDirectory) {
    FileHelper::CreateFolder(Path("a"));
    FileHelper::CreateFolder(Path("a/b"));
    ASSERT_EQ(chdir(Path("a/b").c_str()), 0);
    // The working directory is reported with a trailing slash, so a name can be appended directly.
    EXPECT_EQ(FileHelper::GetWorkingDirectory(), Path("a/b/"));
    // Only leading dots are resolved, and by text alone. Each leading "../" drops one folder, so
    // "../../x" goes from a/b up to dir_. After a leading "./" the rest is appended as it stands,
    // which is why "./../x" keeps its "..". A name without leading dots is returned as given.
    const std::pair<std::string, std::string> cases[] = {
        {"./x", Path("a/b/x")}, {"../x", Path("a/x")}, {"../../x", dir_ + "/x"},
        {"x/y", "x/y"},         {"./../x", Path("a/b/../x")}, {"../a/../x", Path("a/a/../x")}};
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(FileHelper::RestoreFullPathFromRelative(name), expected) << name;
    }
    // Climbing past the root stays at the root.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(FileHelper::RestoreFullPathFromRelative("../../../x"), "/x");
    ASSERT_EQ(chdir("/tmp"), 0);
    // From /tmp the first step already reaches the root, and the other two must not go beyond it.
    EXPECT_EQ(FileHelper::RestoreFullPathFromRelative("../../../x"), "/x");
}

TEST_F(FileHelperTest, FullNamesAndExistence) {
    WriteBytes(Path("here"), {1});
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(FileHelper::GetFullName("here", false), Path("here"));
    EXPECT_EQ(FileHelper::GetFullName("./here", false), Path("here"));
    // When nothing is found, the name comes back exactly as it was given, with no exception.
    EXPECT_EQ(FileHelper::GetFullName("./gone", false), "./gone");
    EXPECT_EQ(FileHelper::GetFullName("gone", true), "gone");
    FileHelper::CreateFolder(Path("dir"));
    WriteBytes(Path("dir/file"), {1});
    // A name with a folder part is not completed, even though the file exists below the working
    // directory.
    EXPECT_EQ(FileHelper::GetFullName("dir/file", true), "dir/file");
    EXPECT_EQ(FileHelper::GetFullName("dir/none", true), "dir/none");

    EXPECT_TRUE(FileHelper::IsExist(Path("here")));
    EXPECT_TRUE(FileHelper::IsExist(dir_));
    EXPECT_FALSE(FileHelper::IsExist(Path("gone")));
    // A FIFO that no one writes is there, and saying so does not wait for a writer.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(FileHelper::IsExist(Path("fifo")));
    // Unlike the textual restoring of relative paths, this resolves ".." inside the path too. It
    // needs an existing target and gives an empty text for a missing one.
    EXPECT_EQ(FileHelper::GetSystemFullPath("dir/../here"), Path("here"));
    EXPECT_EQ(FileHelper::GetSystemFullPath("gone"), "");

    // A bare name found only next to the running executable.
    const std::string executableFolder = FileHelper::GetExecutableDirectory();
    ASSERT_FALSE(executableFolder.empty());
    EXPECT_EQ(executableFolder.back(), '/');
    // The process ID keeps test programs running at the same time from using each other's file.
    const std::string besideName = "filehelper-beside-" + std::to_string(getpid());
    try {
        WriteBytes(executableFolder + besideName, {1});
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "the executable's folder is not writable";
    }
    // Both lookups run before the file is deleted and the checks come after, so a failing check
    // leaves nothing beside the executable.
    const std::string found = FileHelper::GetFullName(besideName, true);
    const std::string notLooked = FileHelper::GetFullName(besideName, false);
    unlink((executableFolder + besideName).c_str());
    EXPECT_EQ(found, executableFolder + besideName);
    EXPECT_EQ(notLooked, besideName);
}

TEST_F(FileHelperTest, FolderContentListsFilesDepthFirst) {
    WriteBytes(Path("a"), {1});
    FileHelper::CreateFolder(Path("sub"));
    WriteBytes(Path("sub/b"), {1});
    FileHelper::CreateFolder(Path("e"));
    // A link to a folder. It must be listed as an entry of its own; following it would add
    // "link/b".
    ASSERT_EQ(symlink(Path("sub").c_str(), Path("link").c_str()), 0);

    // Results are appended to the list, so the entry already in it has to survive.
    std::list<std::string> content = {"kept"};
    // Any change of directory made during the walk would be seen below, because the walk starts
    // from "/".
    ASSERT_EQ(chdir("/"), 0);
    FileHelper::GetFolderContent(&content, dir_);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "/");
    ASSERT_EQ(content.front(), "kept");
    content.pop_front();
    // The order in which a directory returns its entries is not defined, so the list is sorted
    // before it is compared. The empty folder "e" does not appear, as folders themselves are not
    // listed.
    content.sort();
    EXPECT_EQ(content, (std::list<std::string>{"a", "link", "sub/b"}));

    std::list<std::string> none;
    // A missing folder adds nothing and raises nothing.
    FileHelper::GetFolderContent(&none, Path("missing"));
    EXPECT_TRUE(none.empty());
}

TEST_F(FileHelperTest, DeleteFolderRemovesTheWholeTree) {
    const std::string root = Path("tree");
    FileHelper::CreateFolder(root);
    FileHelper::CreateFolder(root + "/x");
    FileHelper::CreateFolder(root + "/x/y");
    FileHelper::CreateFolder(root + "/empty");
    WriteBytes(root + "/top", {1});
    WriteBytes(root + "/x/y/deep", {1});
    WriteBytes(Path("outside"), {1});
    ASSERT_EQ(symlink(Path("outside").c_str(), (root + "/x/link").c_str()), 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    FileHelper::DeleteFolder(root);
    EXPECT_FALSE(PathExists(root));
    EXPECT_TRUE(PathExists(Path("outside"))) << "a link is removed, not followed";
    EXPECT_EQ(FileHelper::GetWorkingDirectory(), dir_ + "/");
    // The tree is already gone; deleting it again must pass quietly.
    FileHelper::DeleteFolder(root);
}

// Links to folders outside the tree, also where a folder of the tree was, lead the delete nowhere
// outside it; a folder given by a relative name is walked from the working directory, which the
// walk leaves as it was.
TEST_F(FileHelperTest, DeleteFolderNeverFollowsALinkOutOfTheTree) {
    const std::string outside = Path("outside");
    FileHelper::CreateFolder(outside);
    FileHelper::CreateFolder(outside + "/sub");
    WriteBytes(outside + "/precious", {1});
    WriteBytes(outside + "/sub/precious", {1});
    const std::string root = Path("tree");
    FileHelper::CreateFolder(root);
    FileHelper::CreateFolder(root + "/x");
    WriteBytes(root + "/x/file", {1});
    ASSERT_EQ(symlink(outside.c_str(), (root + "/x/to-outside").c_str()), 0);
    // A relative link target counts from the folder that holds the link: from tree/x two levels up
    // is dir_, so this leads to outside/sub.
    ASSERT_EQ(symlink("../../outside/sub", (root + "/x/relative-to-outside").c_str()), 0);
    // A folder swapped for a link before the walk reaches it.
    FileHelper::CreateFolder(root + "/swapped");
    ASSERT_EQ(rmdir((root + "/swapped").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/swapped").c_str()), 0);

    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The relative name works only because of the chdir just before it.
    FileHelper::DeleteFolder("tree");
    EXPECT_FALSE(PathExists(root));
    EXPECT_EQ(ReadBytes(outside + "/precious"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(ReadBytes(outside + "/sub/precious"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(FileHelper::GetWorkingDirectory(), dir_ + "/");
}

TEST_F(FileHelperTest, DeleteFolderReportsAFolderItCannotEmpty) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: root deletes files whatever the folder's permissions, so no folder resists emptying";
    const std::string root = Path("stuck");
    FileHelper::CreateFolder(root);
    FileHelper::CreateFolder(root + "/inner");
    WriteBytes(root + "/inner/file", {1});
    // Without write permission on "inner" its file cannot be unlinked, so removing the folder
    // fails with ENOTEMPTY. The message names that inner folder, not the root passed in.
    ASSERT_EQ(chmod((root + "/inner").c_str(), 0555), 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(ErrorOf<FileIoException>([&] { FileHelper::DeleteFolder(root); }),
              "File operation error: Cannot delete directory " + root + "/inner: " + ErrorText(ENOTEMPTY));
    // The working directory has to be unchanged after a failure as well.
    EXPECT_EQ(FileHelper::GetWorkingDirectory(), dir_ + "/");
    // Gives the permission back so that TearDown can delete the tree.
    chmod((root + "/inner").c_str(), 0755);
}

TEST_F(FileHelperTest, CreateAndRenameFolders) {
    const std::string folder = Path("made");
    FileHelper::CreateFolder(folder);
    EXPECT_TRUE(FileHelper::IsExist(folder));
    // An existing folder counts as an error here, not as success.
    EXPECT_EQ(ErrorOf<FileIoException>([&] { FileHelper::CreateFolder(folder); }),
              "File operation error: Cannot create directory " + folder + ": " + ErrorText(EEXIST));
    // Missing parents are not created along the way.
    EXPECT_THROW(FileHelper::CreateFolder(Path("no/parent")), FileIoException);

    FileHelper::RenameFolder(folder, Path("renamed"));
    EXPECT_FALSE(PathExists(folder));
    EXPECT_TRUE(PathExists(Path("renamed")));
    // The folder was moved away above, hence ENOENT. The message names the new path, not the one
    // that is missing.
    EXPECT_EQ(ErrorOf<FileIoException>([&] { FileHelper::RenameFolder(folder, Path("other")); }),
              "File operation error: Cannot rename folder " + Path("other") + ": " + ErrorText(ENOENT));
}

TEST_F(FileHelperTest, ReplaceMovesTheSourceOntoTheTarget) {
    WriteBytes(Path("target"), {1});
    // Both objects come from new because Replace takes pointers by reference and sets them to
    // null; the test does not delete them itself.
    auto* target = new FileHelper(Path("target"));
    auto* source = new FileHelper(dir_ + "/", "source");
    source->WriteBlock("new", 3);
    FileHelper::Replace(target, source);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(source, nullptr);
    // The three bytes were written through the source object, so they must have reached the file
    // by the time Replace returns.
    EXPECT_EQ(ReadBytes(Path("target")), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_FALSE(PathExists(Path("source")));

    // The pointers are null also when the file operations fail.
    WriteBytes(Path("lonely"), {1});
    target = new FileHelper(Path("lonely"));
    // Both objects name the same file, and it is unlinked while they are open, so removing the
    // target fails first and no rename takes place.
    source = new FileHelper(Path("lonely"));
    ASSERT_EQ(unlink(Path("lonely").c_str()), 0);
    EXPECT_EQ(ErrorOf<FileIoException>([&] { FileHelper::Replace(target, source); }),
              "File operation error: Cannot remove file " + Path("lonely") + ": " + ErrorText(ENOENT));
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(source, nullptr);
}

}  // namespace
