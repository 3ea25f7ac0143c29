// Fixture of the folder-layer and file-handle tests: a fresh temporary
// folder "play" as the current directory, the layer's tables and settings
// reset around each test, archives written into it with the test fixture
// writer, and the log lines the layer writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_internal.h"
#include "kit/kit_test_hooks.h"
#include "tests/archive/archive_builder.h"
#include "tools/archive_writer.h"

namespace layer_test {

using namespace archive_test;

constexpr char TestKey[] = "TestKey12345";

inline std::vector<std::string> logLines;

inline void CaptureLogLine(const char* line)
{
    logLines.emplace_back(line);
}

// The full-path form of a host path: "\" separators, ASCII upper-cased.
inline std::string FullForm(const std::string& hostPath)
{
    std::string form;
    for (char c : hostPath) {
        if (c == '/') {
            c = '\\';
        } else if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        form += c;
    }
    if (form.size() > 1 && form.back() == '\\') {
        form.pop_back();
    }
    return form;
}

// A compressed block of the contents, made by the archive tool's encoder.
inline Bytes Compressed(const std::string& contents)
{
    return ArchiveEncode(reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
}

class LayerTest : public ::testing::Test {
protected:
    std::string savedDirectory;
    std::string root;  // the temporary folder
    std::string play;  // root + "/play", the current directory during the test

    void SetUp() override
    {
        savedDirectory = std::filesystem::current_path().string();
        // A new folder of this test's own: a name nobody took yet.
        std::filesystem::path folder;
        std::random_device random;
        do {
            folder = std::filesystem::temp_directory_path() / ("torvalen-layer-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(folder));
        root = folder.string();
        std::filesystem::create_directories(folder / "play");
        std::filesystem::current_path(folder / "play");
        // As the system writes it: the layer's full paths start from it.
        play = std::filesystem::current_path().string();

        SetLogOutput(0);
        logLines.clear();
        KitSetLogSink(CaptureLogLine);
        SetUseArchiveFlag(1);
        ArchiveLayerRegister();
        SetArchiveExtension("dat");
        SetArchiveKeyString(TestKey);
        ArchiveLayerForgetMemo();
    }

    void TearDown() override
    {
        KitSetAllocFailAfter(-1);
        for (int slot = 0; slot < MaxOpenFiles; ++slot) {
            StreamHandle handle = static_cast<StreamHandle>(StreamHandleTag | slot);
            if (ArchiveLayerOpenFile(handle)) {
                ArchiveLayerClose(handle);
            }
        }
        // References a test took by hand are given back, so every archive closes.
        for (int slot = 0; slot < MaxSharedArchives; ++slot) {
            while (ArchiveLayerSharedArchive(slot) && ArchiveLayerSharedArchive(slot)->referenceCount > 0) {
                ReleaseArchiveReference(slot);
            }
        }
        ReleaseUnusedArchives();
        ArchiveLayerForgetMemo();
        KitRegisterFileLayer(nullptr);
        KitSetLogSink(nullptr);
        std::filesystem::current_path(savedDirectory);
        std::filesystem::remove_all(root);
    }

    // Writes an archive of the tree (scrambled with the test key unless told otherwise).
    void WriteArchive(const std::string& relativePath, const Node& tree, uint16_t version = 4,
                      const char* keyString = TestKey)
    {
        std::filesystem::path path = std::filesystem::path(play) / relativePath;
        std::filesystem::create_directories(path.parent_path());
        WriteFile(path.string(), Scrambled(Build(tree, version, 932).bytes, KeyFor(keyString)));
    }

    void WriteLoose(const std::string& relativePath, const std::string& contents)
    {
        std::filesystem::path path = std::filesystem::path(play) / relativePath;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
    }

    static StreamFunctionTable InForce()
    {
        StreamFunctionTable table;
        KitGetStreamFunctions(&table);
        return table;
    }

    // The reference count of the archive whose file is at relativePath, or -1 when it is not open.
    int ReferencesOf(const std::string& relativePath)
    {
        std::string form = FullForm(play + "/" + relativePath);
        for (int slot = 0; slot < MaxSharedArchives; ++slot) {
            const SharedArchive* shared = ArchiveLayerSharedArchive(slot);
            if (shared && FullForm(shared->path) == form) {
                return shared->referenceCount;
            }
        }
        return -1;
    }
};

// The game's own layout: data.dat standing for data/ with pictures and sounds.
inline Node GameTree(const std::string& title = "title picture")
{
    return Directory("", {Directory("graphics", {File("title.png", title), File("frame.png", "frame picture")}),
                          Directory("sounds", {File("bgm.mp3", "music"), File("bom.wav", "boom")})});
}

}  // namespace layer_test
