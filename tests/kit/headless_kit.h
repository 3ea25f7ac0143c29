// Shared set-up of the kit's drawing tests: a headless kit with its own
// window title (tests of one binary may run in parallel processes), PNG
// fixtures written into a scratch folder, and back-buffer inspection.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/kit_test_hooks.h"
#include "png_fixture.h"

class HeadlessKit : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        folder = std::filesystem::temp_directory_path() /
                 ("kit-video-" + std::to_string(getpid()) + "-" + std::string(info->name()));
        std::filesystem::create_directories(folder);
        KitSetHeadless(1);
        KitSetAudioEnabled(0);
        SetLogOutput(0);  // no Log.txt in the working folder
        SetWindowTitle(("kit_tests " + std::to_string(getpid()) + " " + name).c_str());
        ASSERT_EQ(InitKit(), 0);
        ASSERT_EQ(SetDrawTarget(DrawTargetBackBuffer), 0);
        ClearDrawTarget();
    }
    void TearDown() override
    {
        EndKit();
        std::filesystem::remove_all(folder);
    }

    std::string PathOf(const std::string& name) const { return (folder / name).string(); }

    // Writes a fixture and loads it whole.
    ImageHandle Load(const std::string& name, const Pixels& pixels, int colorType = PNG_COLOR_TYPE_RGBA)
    {
        EXPECT_TRUE(WritePng(PathOf(name), pixels, colorType));
        return LoadImage(PathOf(name).c_str(), 0);
    }

    Pixels Screen() const
    {
        Pixels screen = SolidPixels(ScreenWidth, ScreenHeight, 0);
        EXPECT_EQ(KitReadBackBuffer(screen.argb.data()), 0);
        return screen;
    }

    // Pixels of the screen that are not black, as a bounding box and a count.
    struct Coverage {
        int left, top, right, bottom, count;
    };
    static Coverage Covered(Pixels& screen, uint32_t only = 0)
    {
        Coverage c = {ScreenWidth, ScreenHeight, -1, -1, 0};
        for (int y = 0; y < ScreenHeight; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                uint32_t p = screen.at(x, y);
                if (p == Black || (only && p != only)) {
                    continue;
                }
                c.left = std::min(c.left, x);
                c.top = std::min(c.top, y);
                c.right = std::max(c.right, x);
                c.bottom = std::max(c.bottom, y);
                ++c.count;
            }
        }
        return c;
    }

    std::filesystem::path folder;
};
