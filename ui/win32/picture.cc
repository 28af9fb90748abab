/*
 * Decodes PNG bytes through WIC into a DIB section that the Picture owns, premultiplies its
 * pixels, and draws such pictures with per-pixel alpha. FromResource feeds ProgramResource's bytes
 * to FromPng, and FromPng fills a picture made by Blank. Picture is move-only, and the DIB
 * section, with the pixels inside it, is freed only by Reset.
 */
#include "ui/win32/picture.h"

#include <wincodec.h>

#include <utility>

namespace win32ui {

namespace {

// Releases a COM interface at the end of its scope.
template <typename T>
class ComRef {
public:
    ~ComRef() {
        if (m_p != nullptr) {
            m_p->Release();
        }
    }
    // Hands COM out-parameters the slot itself, without releasing what it holds, so each ComRef is
    // filled only once.
    T** operator&() { return &m_p; }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }

private:
    T* m_p = nullptr;
};

// COM for the thread while decoding, whatever the thread's state: a thread that has it keeps
// it as it was.
class ComScope {
public:
    // A thread already in a single-threaded apartment gets S_FALSE, which still counts as success
    // and is balanced by CoUninitialize. A thread in the multithreaded apartment gets a failure,
    // so its state is left untouched.
    ComScope() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(m_result)) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_result;
};

}  // namespace

// Each product is at most 255 * 255, so it cannot overflow: 0x80FF4020 has alpha 128, which gives
// 255*128/255 = 128, 64*128/255 = 32 and 32*128/255 = 16, so the result is 0x80802010.
uint32_t Premultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    const uint32_t r = ((argb >> 16) & 0xFF) * a / 255;
    const uint32_t g = ((argb >> 8) & 0xFF) * a / 255;
    const uint32_t b = (argb & 0xFF) * a / 255;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

Picture::~Picture() { Reset(); }

Picture::Picture(Picture&& other) noexcept
    : m_bitmap(std::exchange(other.m_bitmap, nullptr)),
      m_pixels(std::exchange(other.m_pixels, nullptr)),
      m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)) {}

// The self-check keeps Reset from deleting the bitmap that is about to be taken over.
Picture& Picture::operator=(Picture&& other) noexcept {
    if (this != &other) {
        Reset();
        m_bitmap = std::exchange(other.m_bitmap, nullptr);
        m_pixels = std::exchange(other.m_pixels, nullptr);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
    }
    return *this;
}

void Picture::Reset() {
    if (m_bitmap != nullptr) {
        DeleteObject(m_bitmap);
    }
    m_bitmap = nullptr;
    // The pixels lie inside the DIB section, so they go with the bitmap.
    m_pixels = nullptr;
    m_width = m_height = 0;
}

Picture Picture::Blank(int width, int height) {
    Picture picture;
    if (width <= 0 || height <= 0) {
        return picture;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        return picture;
    }
    picture.m_bitmap = bitmap;
    picture.m_pixels = static_cast<uint32_t*>(bits);
    picture.m_width = width;
    picture.m_height = height;
    // Counted in size_t, so width * height cannot overflow an int.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        picture.m_pixels[i] = 0;
    }
    return picture;
}

Picture Picture::FromPng(std::span<const unsigned char> bytes) {
    if (bytes.empty()) {
        return {};
    }
    // Declared before the ComRefs, so COM is uninitialized only after every interface has been
    // released. Each step of the chain below runs only when the ones before it succeeded.
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICBitmapSource> converted;
    UINT width = 0;
    UINT height = 0;
    // The stream reads the bytes where they lie; WIC never writes to a stream it decodes.
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                            static_cast<DWORD>(bytes.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), &converted)) ||
        FAILED(converted->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 ||
        height > 16384) {
        return {};
    }
    // With both sides at most 16384, the stride is at most 65536 bytes and stride * height at most
    // 2^30, which fits the UINT arguments.
    Picture picture = Blank(static_cast<int>(width), static_cast<int>(height));
    if (!picture) {
        return {};
    }
    const UINT stride = width * 4;
    // The bytes B, G, R, A of 32bppBGRA, read as a little-endian uint32, are 0xAARRGGBB.
    if (FAILED(converted->CopyPixels(nullptr, stride, stride * height,
                                     reinterpret_cast<BYTE*>(picture.m_pixels)))) {
        return {};
    }
    // Premultiplied here, with the same rounding as every other front end, rather than by WIC.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        picture.m_pixels[i] = Premultiply(picture.m_pixels[i]);
    }
    return picture;
}

std::span<const unsigned char> ProgramResource(const wchar_t* type, int id) {
    const HMODULE module = GetModuleHandleW(nullptr);
    // The null module is the running executable, so only its own resources are found.
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
        return {};
    }
    const HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return {};
    }
    // The span points into the loaded executable image, and no unlock or free is needed.
    return {static_cast<const unsigned char*>(data), SizeofResource(module, found)};
}

Picture Picture::FromResource(int id) { return FromPng(ProgramResource(L"DATA", id)); }

void DrawPicture(HDC dc, const RECT& to, const Picture& source, const RECT& from) {
    if (!source) {
        return;
    }
    const HDC memory = CreateCompatibleDC(dc);
    const HGDIOBJ previous = SelectObject(memory, source.Bitmap());
    // AC_SRC_ALPHA needs premultiplied colours; a constant alpha of 255 leaves only the per-pixel
    // alpha.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, memory, from.left,
                  from.top, from.right - from.left, from.bottom - from.top, blend);
    SelectObject(memory, previous);
    DeleteDC(memory);
}

}  // namespace win32ui
