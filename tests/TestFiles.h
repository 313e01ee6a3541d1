#pragma once
// Files of every test program: the committed fixtures, temporary folders of the test's own, and
// reading and writing whole files.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// A file of tests/fixtures.
inline std::string FixturePath(const std::string& name) { return std::string(SIGNING_FIXTURES) + "/" + name; }

// The whole file; a file that cannot be opened is an error of the test.
inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ReadText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// The file made to hold exactly bytes; a file that cannot be written is an error of the test.
inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

inline void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Whether anything is at path, a dangling link included.
inline bool PathExists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// A fresh folder of the system's temporary folder, readable by its owner only (mkdtemp), removed
// with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "signing-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder from " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Without a trailing "/".
    const std::string& Path() const { return path_; }
    // Writes a file below the folder, its folders made first, and returns its path.
    std::string Write(const std::string& name, const std::string& content, bool executable = false) const {
        const std::filesystem::path path = std::filesystem::path(path_) / name;
        std::filesystem::create_directories(path.parent_path());
        WriteText(path.string(), content);
        if (executable) std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        return path.string();
    }

private:
    std::string path_;
};

// The folder of this test process's own, removed when the process ends, so that test runs sharing
// the temporary folder never meet; with a trailing "/".
inline const std::string& TestFolder() {
    static const TempDir folder;
    static const std::string path = folder.Path() + "/";
    return path;
}

// A file of that name in TestFolder() holding bytes.
inline std::string WriteTemporary(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = TestFolder() + name;
    WriteBytes(path, bytes);
    return path;
}
