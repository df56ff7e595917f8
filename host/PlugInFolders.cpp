#include "host/PlugInFolders.h"

namespace kestrin {

std::vector<std::filesystem::path> PlugInFolders::besideProgram(
    const std::filesystem::path& program) {
    const std::filesystem::path prefix = program.parent_path().parent_path();
    return {prefix / KESTRIN_INSTALL_PLUGINDIR, prefix / "bundles"};
}

std::vector<std::filesystem::path> PlugInFolders::besideRunningProgram() {
    std::error_code ec;
    // argv[0] may be a bare name found on PATH, or a link; the kernel knows the real file.
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return besideProgram(program);
}

}  // namespace kestrin
