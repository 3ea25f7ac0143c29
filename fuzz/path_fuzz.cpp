// Paths: the input, up to its first zero byte, is made a full path, resolved
// to the archive that stands for a leading folder, looked up inside an open
// archive and, when an archive stands for it, opened through the handles.
#include <cstdio>

#include "archive/archive_internal.h"
#include "build_config.h"
#include "fuzz/fuzz_support.h"
#include "tools/archive_writer.h"

namespace {

Archive memoryArchive;
std::vector<uint8_t> memoryImage;

ArchiveTreeNode Node(const char* name, bool isDirectory, std::vector<ArchiveTreeNode> children = {})
{
    ArchiveTreeNode node;
    node.name = name;
    node.isDirectory = isDirectory;
    node.children = std::move(children);
    if (!isDirectory) {
        node.data.assign(name, name + std::strlen(name));
    }
    return node;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    EnterScratchFolder();
    ArchiveTreeNode root = Node("", true, {Node("graphics", true, {Node("title.png", false), Node("\x83\x5C.png", false)}), Node("sounds", true, {Node("bom.wav", false), Node("..", true)}), Node("readme.txt", false)});
    ArchiveWriteOptions options;
    options.keyString = TORVALEN_ARCHIVE_KEY;
    std::string error;
    FUZZ_CHECK(BuildArchiveImage(root, options, &memoryImage, &error) == 0);
    FILE* file = std::fopen("data.dat", "wb");
    FUZZ_CHECK(file != nullptr);
    std::fwrite(memoryImage.data(), 1, memoryImage.size(), file);
    std::fclose(file);
    FUZZ_CHECK(OpenArchiveMemory(&memoryArchive, memoryImage.data(), memoryImage.size(), TORVALEN_ARCHIVE_KEY) == 0);
    SetUseArchiveFlag(1);
    SetArchiveExtension("dat");
    SetArchiveKeyString(TORVALEN_ARCHIVE_KEY);
    ArchiveLayerRegister();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

    char full[ArchivePathMax];
    if (MakeFullPath(path.c_str(), full) == 0) {
        FUZZ_CHECK(strnlen(full, ArchivePathMax) < ArchivePathMax);
    }

    int slot = -1;
    char archivePath[ArchivePathMax], innerPath[ArchivePathMax];
    if (ResolveArchivePath(path.c_str(), &slot, archivePath, innerPath) == 0) {
        FUZZ_CHECK(ArchiveLayerSharedArchive(slot) != nullptr);
        FUZZ_CHECK(strnlen(innerPath, ArchivePathMax) < ArchivePathMax);
        ReleaseArchiveReference(slot);
        // Only paths inside the archive are opened: others would reach any file of the host.
        StreamHandle h = ArchiveLayerOpen(path.c_str(), 0, 1, 0);
        if (h != 0) {
            uint8_t buffer[64];
            ArchiveLayerRead(buffer, 1, sizeof buffer, h);
            FUZZ_CHECK(ArchiveLayerClose(h) == 0);
        }
    }

    // The same text inside an archive: lookup, directory change and the name form.
    FindArchiveEntry(&memoryArchive, path.c_str());
    ArchiveName name;
    ChangeArchiveDirectory(&memoryArchive, path.c_str(), &name);
    ChangeArchiveDirectory(&memoryArchive, "/", nullptr);
    int consumed = 0;
    MakeArchiveName(&memoryArchive, path.c_str(), &name, &consumed);
    FUZZ_CHECK(consumed >= 0 && size_t(consumed) <= path.size());
    return 0;
}
