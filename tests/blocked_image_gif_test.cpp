// The GIF sent for a blocked image, read back by a real decoder (giflib).
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>

#include "component/blocked_image.h"

namespace vantrel {
namespace {

// The bytes being decoded and the position of the next read; at never exceeds size.
struct Source {
    const unsigned char* data;
    size_t size;
    size_t at;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int wanted) {
    Source* s = static_cast<Source*>(gif->UserData);
    // Clamped to what is left, so a decoder that asks for more gets a short count and reports an
    // error instead of reading past the array.
    const size_t n = std::min(static_cast<size_t>(wanted), s->size - s->at);
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
    return static_cast<int>(n);
}

TEST(BlockedImageGif, DecodesAs32By32AllTransparent) {
    Source source{BLOCKED_IMAGE_GIF.data(), BLOCKED_IMAGE_GIF.size(), 0};
    int error = 0;
    // giflib keeps the first argument as UserData, where ReadFromMemory finds it, so source must
    // outlive gif.
    GifFileType* gif = DGifOpen(&source, ReadFromMemory, &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);

    EXPECT_EQ(gif->SWidth, 32);
    EXPECT_EQ(gif->SHeight, 32);
    ASSERT_NE(gif->SColorMap, nullptr);
    EXPECT_EQ(gif->SColorMap->ColorCount, 256);
    const GifColorType& first = gif->SColorMap->Colors[0];
    const GifColorType& last = gif->SColorMap->Colors[255];
    // The three components are packed as 0xRRGGBB: red 0x00, green 0x66 and blue 0x99 give
    // 0x006699.
    EXPECT_EQ((first.Red << 16) | (first.Green << 8) | first.Blue, 0x006699);
    EXPECT_EQ((last.Red << 16) | (last.Green << 8) | last.Blue, 0x808080);

    // Guards the index into SavedImages below.
    ASSERT_EQ(gif->ImageCount, 1);
    const SavedImage& image = gif->SavedImages[0];
    EXPECT_EQ(image.ImageDesc.Left, 0);
    EXPECT_EQ(image.ImageDesc.Top, 0);
    EXPECT_EQ(image.ImageDesc.Width, 32);
    EXPECT_EQ(image.ImageDesc.Height, 32);
    EXPECT_FALSE(image.ImageDesc.Interlace);
    // All 1024 pixels use index 255, which the control block below names as transparent; the two
    // checks together prove that nothing is visible.
    for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(image.RasterBits[i], 255) << "pixel " << i;

    GraphicsControlBlock control;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, 0, &control), GIF_OK);
    EXPECT_EQ(control.TransparentColor, 255);
    EXPECT_EQ(control.DelayTime, 0);
    EXPECT_EQ(control.DisposalMode, DISPOSAL_UNSPECIFIED);

    // The decoder read every byte: nothing is missing and nothing trails the image.
    EXPECT_EQ(source.at, BLOCKED_IMAGE_GIF.size());
    DGifCloseFile(gif, &error);
}

}  // namespace
}  // namespace vantrel
