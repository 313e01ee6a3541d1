#include "support/FileHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "support/Cancellation.h"
#include "support/Exceptions.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required on every target");

namespace {

constexpr std::size_t kPathBufferSize = 4096;

std::string ErrorText(int error) { return std::strerror(error); }

FileIoException NotRegularFile(const std::string& path) {
    return FileIoException("Cannot open file " + path + ": Not a regular file");
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Walks the entries of the open folder listing; folderPath names it in error texts and list
// entries only. Every step goes from the descriptor of the folder that holds the entry, and a
// subfolder is entered only when it is still a folder and not a link: a folder swapped for a link
// during the walk leads nowhere outside the tree.
void WalkEntries(std::list<std::string>* list, DIR* dir, const std::string& folderPath,
                 const std::string& relativePrefix, FileHelper::FolderAction action) {
    const int folder = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat status;
        // A link, also one to a folder, is a file here; so is an entry without status.
        const bool isFolder =
            fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
        if (isFolder) {
            const std::string subfolderPath = folderPath + "/" + name;
            const int subfolder = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DirHandle subfolderDir(subfolder >= 0 ? fdopendir(subfolder) : nullptr);
            if (!subfolderDir) {
                if (subfolder >= 0) {
                    close(subfolder);
                }
                continue;  // as a folder that cannot be entered: skipped, its removal below fails
            }
            WalkEntries(list, subfolderDir.get(), subfolderPath, relativePrefix + name + "/", action);
            subfolderDir.reset();
            if (action == FileHelper::DeleteTree && unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
                throw FileIoException("Cannot delete directory " + subfolderPath + ": " + ErrorText(errno));
            }
        } else if (action == FileHelper::ListContent) {
            if (list != nullptr) {
                list->push_back(relativePrefix + name);
            }
        } else if (action == FileHelper::DeleteTree) {
            // A file left behind surfaces as the failure to remove its folder.
            unlinkat(folder, name.c_str(), 0);
        }
    }
}

}  // namespace

FileHelper::FileHelper(const std::string& path, Accept accept) : name_(path), isRead_(true) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        throw FileNotFoundException("Cannot find file " + path + ": " + ErrorText(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        isFolder_ = true;
        return;
    }
    if (accept == Accept::RegularFile) {
        if (!S_ISREG(status.st_mode)) {
            throw NotRegularFile(path);
        }
        OpenRegularFile();
        return;
    }
    stream_ = std::fopen(path.c_str(), "rb");
    if (stream_ == nullptr) {
        throw FileIoException("Cannot open file " + path + ": " + ErrorText(errno));
    }
    AttachStreamBuffer();
}

void FileHelper::OpenRegularFile() {
    // Without O_NONBLOCK the open of a FIFO waits for a writer; the kind is then taken from the
    // open file itself, so the path cannot be swapped for another kind in between.
    const int descriptor = open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        throw FileIoException("Cannot open file " + name_ + ": " + ErrorText(errno));
    }
    struct stat status;
    const int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags == -1 ||
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        throw NotRegularFile(name_);
    }
    stream_ = fdopen(descriptor, "rb");
    if (stream_ == nullptr) {
        const int openError = errno;
        close(descriptor);
        throw FileIoException("Cannot open file " + name_ + ": " + ErrorText(openError));
    }
    AttachStreamBuffer();
}

FileHelper::FileHelper(const std::string& folder, const std::string& fileName)
    : name_(folder + fileName), isRead_(false) {
    stream_ = std::fopen(name_.c_str(), "wb");
    if (stream_ == nullptr) {
        const int openError = errno;
        struct stat status;
        if (stat(name_.c_str(), &status) != 0) {
            throw FileIoException("Cannot open file " + name_ + ": " + ErrorText(errno));
        }
        if (S_ISDIR(status.st_mode)) {
            isFolder_ = true;
            return;
        }
        throw FileIoException("Cannot open file " + name_ + ": " + ErrorText(openError));
    }
    AttachStreamBuffer();
}

FileHelper::~FileHelper() {
    // Closing a written file writes the rest out, where a cancellation could take effect.
    const CancellationDeferred closesFirst;
    Close();
}

void FileHelper::AttachStreamBuffer() {
    // Callers read in GetBufferSize() blocks: with a buffer of that size such reads go straight
    // to the file, and small integer reads around them are served from memory.
    streamBuffer_ = std::make_unique<char[]>(GetBufferSize());
    std::setvbuf(stream_, streamBuffer_.get(), _IOFBF, GetBufferSize());
}

void FileHelper::Close() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    streamBuffer_.reset();
}

void FileHelper::Remove() {
    if (stream_ == nullptr) {
        return;
    }
    Close();
    if (unlink(name_.c_str()) != 0) {
        throw FileIoException("Cannot remove file " + name_ + ": " + ErrorText(errno));
    }
}

void FileHelper::Seek(std::uint64_t offset) {
    if (stream_ == nullptr || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(stream_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        throw FileIoException("Error on positioning file: " + name_);
    }
}

void FileHelper::SetPosition(std::uint64_t offset) {
    if (isFolder_) {
        return;
    }
    Seek(offset);
}

std::uint64_t FileHelper::Read(void* buffer, std::uint64_t count) {
    if (stream_ == nullptr) {
        throw FileIoException("Error on reading from file: " + name_);
    }
    std::clearerr(stream_);
    auto* target = static_cast<unsigned char*>(buffer);
    std::uint64_t total = 0;
    // fread counts in size_t; a 64-bit count is handed over in pieces that fit it.
    while (total < count) {
        const auto piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - total, std::numeric_limits<std::size_t>::max()));
        const std::size_t got = std::fread(target + total, 1, piece, stream_);
        total += got;
        if (got < piece) {
            if (std::ferror(stream_)) {
                throw FileIoException("Error on reading from file: " + name_);
            }
            break;  // end of the file
        }
    }
    return total;
}

std::uint64_t FileHelper::Read(void* buffer, std::uint64_t offset, std::uint64_t count) {
    Seek(offset);
    return Read(buffer, count);
}

std::uint64_t FileHelper::ReadIntoScratch(std::uint64_t offset, std::size_t width) {
    if (isFolder_) {
        return 0;
    }
    // Bytes past the end of the file read as zero, not as what an earlier read left here.
    std::memset(scratch_, 0, sizeof scratch_);
    Read(scratch_, offset, width);
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | scratch_[i - 1];
    }
    return value;
}

std::uint8_t FileHelper::GetUInt8(std::uint64_t offset) {
    return static_cast<std::uint8_t>(ReadIntoScratch(offset, 1));
}

std::uint16_t FileHelper::GetUInt16(std::uint64_t offset) {
    return static_cast<std::uint16_t>(ReadIntoScratch(offset, 2));
}

std::uint32_t FileHelper::GetUInt32(std::uint64_t offset) {
    return static_cast<std::uint32_t>(ReadIntoScratch(offset, 4));
}

std::uint64_t FileHelper::GetUInt64(std::uint64_t offset) { return ReadIntoScratch(offset, 8); }

void FileHelper::WriteBlock(const void* buffer, std::size_t count) {
    if (isFolder_) {
        return;
    }
    if (stream_ == nullptr || std::fwrite(buffer, 1, count, stream_) != count) {
        throw FileIoException("Error on writing to file: " + name_);
    }
}

void FileHelper::AddBlankArea(std::size_t count) {
    // Written from one shared zero block, so a large area costs no allocation of its size.
    static const unsigned char zeros[4096] = {};
    while (count > 0) {
        const std::size_t piece = std::min(count, sizeof zeros);
        WriteBlock(zeros, piece);
        count -= piece;
    }
}

void FileHelper::CopyData(FileHelper* target, std::uint64_t from, std::uint64_t to) {
    if (to <= from) {
        return;  // an empty or reversed range holds no bytes
    }
    // Copied through one block of at most GetBufferSize() bytes, so a payload of gigabytes
    // needs no block of its own size. Bytes past the end of this file are written as zero.
    std::vector<unsigned char> block(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, GetBufferSize())));
    for (std::uint64_t done = 0; done < to - from;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(to - from - done, block.size()));
        const std::uint64_t got = Read(block.data(), from + done, piece);
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.begin() + static_cast<std::ptrdiff_t>(piece), 0);
        target->WriteBlock(block.data(), piece);
        done += piece;
    }
}

std::uint64_t FileHelper::GetSize() {
    struct stat status;
    if (stat(name_.c_str(), &status) != 0) {
        throw FileIoException(ErrorText(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::size_t FileHelper::GetLoadableSize() {
    const std::uint64_t size = GetSize();
    if constexpr (sizeof(std::uint64_t) > sizeof(std::size_t)) {
        if (size > std::numeric_limits<std::size_t>::max()) {
            throw FileIoException("Size of file exceeds the range of this platform: " + name_);
        }
    }
    return static_cast<std::size_t>(size);
}

time_t FileHelper::GetModificationTime() {
    struct stat status;
    if (stat(name_.c_str(), &status) != 0) {
        throw FileIoException(ErrorText(errno));
    }
    return status.st_mtime;
}

bool FileHelper::isLargeFile(const char*) { return false; }

std::string FileHelper::GetFullName(const std::string& name, bool useExecutableFolder) {
    std::string candidate;
    std::string alternative;
    if (name.find('/') == std::string::npos) {
        candidate = GetSystemFullPath(name);
        if (useExecutableFolder) {
            alternative = GetExecutableDirectory() + name;
        }
    } else {
        useExecutableFolder = false;
        candidate = StartsWith(name, "./") || StartsWith(name, "../") ? RestoreFullPathFromRelative(name) : name;
    }
    if (IsExist(candidate)) {
        return candidate;
    }
    if (useExecutableFolder && IsExist(alternative)) {
        return alternative;
    }
    return name;
}

bool FileHelper::IsExist(const std::string& path) {
    // Opened as a stream would open it, but without waiting: a FIFO without a writer would
    // otherwise hold the answer up until one comes.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
        close(descriptor);
        return true;
    }
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string FileHelper::RestoreFullPathFromRelative(const std::string& name) {
    const bool fromHere = StartsWith(name, "./");
    const bool fromAbove = StartsWith(name, "../");
    if (!fromHere && !fromAbove) {
        return name;
    }
    const std::string workingDirectory = GetWorkingDirectory();
    if (fromHere) {
        return workingDirectory + name.substr(2);
    }
    const auto cutLastComponent = [](std::string& path) {
        const std::size_t slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    };
    std::string folder = workingDirectory;
    cutLastComponent(folder);  // drops the trailing "/"
    std::string rest = name;
    while (StartsWith(rest, "../")) {
        rest.erase(0, 3);
        cutLastComponent(folder);
    }
    return folder + "/" + rest;
}

std::string FileHelper::GetWorkingDirectory() {
    char buffer[kPathBufferSize];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        // A guessed folder would silently misplace every path built on it.
        throw FileIoException("Cannot get working directory: " + ErrorText(errno));
    }
    return std::string(buffer) + "/";
}

std::string FileHelper::GetExecutableDirectory() {
    char buffer[kPathBufferSize];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A target that fills the whole buffer may have been cut short.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return "";
    }
    const std::string target(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? "" : target.substr(0, slash + 1);
}

std::string FileHelper::GetSystemFullPath(std::string name) {
    char buffer[kPathBufferSize];
    if (realpath(name.c_str(), buffer) == nullptr) {
        return "";
    }
    return buffer;
}

std::string FileHelper::GetFileName(const std::string& path, char separator) {
    const std::size_t position = path.rfind(separator);
    return position == std::string::npos ? path : path.substr(position + 1);
}

std::string FileHelper::GetFileName(const std::string& path) { return GetFileName(path, '/'); }

std::string FileHelper::GetFilePath(const std::string& path) {
    const std::size_t position = path.rfind('/');
    return position == std::string::npos ? path : path.substr(0, position);
}

void FileHelper::GetFolderContent(std::list<std::string>* list, const std::string& folder) {
    ProcessFolder(list, folder, "", ListContent);
}

void FileHelper::ProcessFolder(std::list<std::string>* list, const std::string& folder,
                               const std::string& relativePrefix, FolderAction action) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DirHandle dir(descriptor >= 0 ? fdopendir(descriptor) : nullptr);
    if (!dir) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return;
    }
    WalkEntries(list, dir.get(), folder, relativePrefix, action);
    dir.reset();
    if (action == DeleteTree && rmdir(folder.c_str()) != 0) {
        throw FileIoException("Cannot delete directory " + folder + ": " + ErrorText(errno));
    }
}

void FileHelper::CreateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0) {
        throw FileIoException("Cannot create directory " + path + ": " + ErrorText(errno));
    }
}

void FileHelper::DeleteFolder(const std::string& folder) { ProcessFolder(nullptr, folder, "", DeleteTree); }

void FileHelper::RenameFolder(const std::string& oldPath, const std::string& newPath) {
    if (std::rename(oldPath.c_str(), newPath.c_str()) != 0) {
        throw FileIoException("Cannot rename folder " + newPath + ": " + ErrorText(errno));
    }
}

void FileHelper::Replace(FileHelper*& target, FileHelper*& source) {
    const std::string targetName = target->GetName();
    const std::string sourceName = source->GetName();
    delete target;
    target = nullptr;
    delete source;
    source = nullptr;
    if (unlink(targetName.c_str()) != 0) {
        throw FileIoException("Cannot remove file " + targetName + ": " + ErrorText(errno));
    }
    if (std::rename(sourceName.c_str(), targetName.c_str()) != 0) {
        throw FileIoException("Cannot rename file " + sourceName + ": " + ErrorText(errno));
    }
}
