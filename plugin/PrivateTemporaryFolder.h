#pragma once

#include <memory>
#include <string>

namespace kestrin {

// A folder of one export's own for the rendered files: made fresh ("<prefix>-XXXXXX", mode 0700)
// under $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp, and locked while the export lives, so that a
// later start can tell the folders of exports that died (unlocked) from those of running ones.
// Nobody else can guess its name, reach into it or have it delete their files.
class PrivateTemporaryFolder {
  public:
    // First removes this user's folders of the same prefix that no running export holds, then
    // makes a new one. Nothing, with the reason in `problem`, when no folder can be made.
    static std::unique_ptr<PrivateTemporaryFolder> create(const std::string& prefix,
                                                          std::string* problem);
    // Removes the folder with everything in it.
    ~PrivateTemporaryFolder();
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // False when something in it could not be removed.
    bool remove();

    // Where the folders go: the first of $XDG_RUNTIME_DIR, $TMPDIR and /tmp that is an absolute
    // path to a folder this user may write to.
    static std::string baseDirectory();
    // Removes the folders "<prefix>-XXXXXX" in `base` that belong to this user, are not held by a
    // running export and were not touched in the last `minimumAgeSeconds` (a folder just made
    // is locked a moment later); answers how many went.
    static int removeAbandoned(const std::string& base, const std::string& prefix,
                               int minimumAgeSeconds = 10);

  private:
    PrivateTemporaryFolder(std::string path, int lockDescriptor);

    std::string path_;
    int lockDescriptor_ = -1;  // the folder, opened and locked while it lives
};

}  // namespace kestrin
