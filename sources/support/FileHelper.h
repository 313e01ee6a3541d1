#pragma once
// One path on disk: an open buffered stream on a regular file, or the record that the path is a
// folder. The engine reads package and key files through it at absolute 64-bit offsets; the
// class-level operations resolve, split and test paths and walk, create and delete folders.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <list>
#include <memory>
#include <string>

class FileHelper {
public:
    // What the folder walk does with each file it meets; other values only walk.
    enum FolderAction { ListContent = 0, DeleteTree = 1 };

    // What the reading constructor opens besides a folder.
    enum class Accept { AnyFile, RegularFile };

    // Opens path for reading; a folder yields a folder object without a stream. With
    // Accept::RegularFile anything else (a FIFO, a device) is refused without waiting on it, so
    // that a read can neither block for a writer nor go on for ever.
    explicit FileHelper(const std::string& path, Accept accept = Accept::AnyFile);
    // Creates or truncates folder + fileName (joined as given, no separator added) for writing.
    FileHelper(const std::string& folder, const std::string& fileName);
    ~FileHelper();

    FileHelper(const FileHelper&) = delete;
    FileHelper& operator=(const FileHelper&) = delete;

    void Close();
    // Closes the stream and deletes the file; does nothing without a stream.
    void Remove();
    void Seek(std::uint64_t offset);
    void SetPosition(std::uint64_t offset);
    // Returns the count read; fewer than asked only at the end of the file.
    std::uint64_t Read(void* buffer, std::uint64_t count);
    std::uint64_t Read(void* buffer, std::uint64_t offset, std::uint64_t count);
    // The file's bytes at offset in little-endian order; bytes past the end of the file count as 0.
    std::uint8_t GetUInt8(std::uint64_t offset);
    std::uint16_t GetUInt16(std::uint64_t offset);
    std::uint32_t GetUInt32(std::uint64_t offset);
    std::uint64_t GetUInt64(std::uint64_t offset);
    void WriteBlock(const void* buffer, std::size_t count);
    void AddBlankArea(std::size_t count);
    // Copies the bytes [from, to) of this file to the current position of target.
    void CopyData(FileHelper* target, std::uint64_t from, std::uint64_t to);
    // The file's size, 64-bit on every target; 0 for a folder.
    std::uint64_t GetSize();
    // The size of a file that is to be read into memory whole, which must fit the address space.
    std::size_t GetLoadableSize();
    time_t GetModificationTime();
    static constexpr std::size_t GetBufferSize() { return 65536; }
    bool IsFolder() const { return isFolder_; }
    std::string GetName() const { return name_; }
    static bool isLargeFile(const char* path);

    static std::string GetFullName(const std::string& name, bool useExecutableFolder);
    static bool IsExist(const std::string& path);
    static std::string RestoreFullPathFromRelative(const std::string& name);
    static std::string GetWorkingDirectory();
    static std::string GetExecutableDirectory();
    // The canonical absolute path, or the empty text when name cannot be resolved.
    static std::string GetSystemFullPath(std::string name);
    static std::string GetFileName(const std::string& path, char separator);
    static std::string GetFileName(const std::string& path);
    static std::string GetFilePath(const std::string& path);
    static void GetFolderContent(std::list<std::string>* list, const std::string& folder);
    // The walk goes from folder descriptors and leaves the working directory alone; a link below
    // folder is never followed, not even one that replaced a folder while the walk ran.
    static void ProcessFolder(std::list<std::string>* list, const std::string& folder,
                              const std::string& relativePrefix, FolderAction action);
    static void CreateFolder(const std::string& path);
    static void DeleteFolder(const std::string& folder);
    static void RenameFolder(const std::string& oldPath, const std::string& newPath);
    // Destroys both objects and nulls both pointers, then moves the source file onto the target's.
    static void Replace(FileHelper*& target, FileHelper*& source);

private:
    void OpenRegularFile();
    void AttachStreamBuffer();
    std::uint64_t ReadIntoScratch(std::uint64_t offset, std::size_t width);

    std::uint8_t scratch_[8] = {};
    std::FILE* stream_ = nullptr;
    std::string name_;
    [[maybe_unused]] bool isRead_;  // which constructor made the object; informational
    bool isFolder_ = false;
    // Sized for the callers' 64 KiB block reads; must outlive the stream that uses it.
    std::unique_ptr<char[]> streamBuffer_;
};
