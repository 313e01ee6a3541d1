#pragma once
// A fresh folder of the system's temporary folder that only this user can enter, removed with
// everything in it when the object goes (or earlier, by Remove).

#include <string>

namespace host {

class TemporaryFolder {
public:
    // Raises std::runtime_error when no folder can be made.
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Removes the folder now; errors are ignored, as nothing depends on the folder any more.
    void Remove();

private:
    std::string path_;
};

}  // namespace host
