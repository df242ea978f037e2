#pragma once
// The device context the views and printouts draw on. CDC is an interface with plain-C++
// arguments only, so a run-time library (the record printer) can draw through the program's
// context without sharing its Qt build. Texts are narrow GB18030 strings, as everywhere else in
// the program; coordinates are device pixels (one logical unit is one pixel).
#include "dibheader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using COLORREF = uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GetGValue(COLORREF c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int GetBValue(COLORREF c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

struct POINT {
    int x = 0;
    int y = 0;
};
struct SIZE {
    int cx = 0;
    int cy = 0;
};
struct RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct CPoint : POINT {
    CPoint() = default;
    CPoint(int px, int py) { x = px, y = py; }
};
struct CSize : SIZE {
    CSize() = default;
    CSize(int w, int h) { cx = w, cy = h; }
};
struct CRect : RECT {
    CRect() = default;
    CRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
    CRect(const RECT& r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CPoint TopLeft() const { return {left, top}; }
    /// Moves every side inwards by `d`.
    void DeflateRect(int d) { left += d, top += d, right -= d, bottom -= d; }
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
};

// GetDeviceCaps indexes.
enum : int { HORZRES = 8, VERTRES = 10, LOGPIXELSX = 88, LOGPIXELSY = 90 };

// Pen styles.
enum : int {
    PS_SOLID = 0,
    PS_DASH = 1,
    PS_DOT = 2,
    PS_DASHDOT = 3,
    PS_DASHDOTDOT = 4,
    PS_NULL = 5
};

// DrawText format flags. Vertical placement (DT_VCENTER, DT_BOTTOM) applies to single lines only.
enum : unsigned {
    DT_TOP = 0x0,
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
};

// Stretch modes: COLORONCOLOR drops lines, HALFTONE blends them.
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
enum : unsigned { DIB_RGB_COLORS = 0 };
inline constexpr uint32_t SRCCOPY = 0x00CC0020;

enum : int { FW_NORMAL = 400, FW_BOLD = 700 };
inline constexpr int LF_FACESIZE = 32;

/// The family that holds the Chinese characters; every font falls back to it.
inline constexpr const char* kCjkFontFamily = "WenQuanYi Zen Hei";

class CDC;

/// A font description. The height is in device pixels; CreatePointFont converts a size in
/// tenths of a point with the resolution of the context it is given.
class CFont {
public:
    /// `face` is GB18030 and cut to 31 bytes. Without a context, 96 dots per inch are assumed
    /// (the screen).
    inline bool CreatePointFont(int pointSizeTenths, const char* face, CDC* dc = nullptr);
    /// A font `height` pixels high (the absolute value counts).
    bool CreateFont(int height, int weight, const char* face) {
        if (!face)
            return false;
        m_height = std::abs(height);
        m_weight = weight;
        std::strncpy(m_face, face, LF_FACESIZE - 1);
        m_face[LF_FACESIZE - 1] = '\0';
        return true;
    }
    int Height() const { return m_height; }
    int Weight() const { return m_weight; }
    const char* FaceName() const { return m_face; }

private:
    int m_height = 0;
    int m_weight = FW_NORMAL;
    char m_face[LF_FACESIZE] = {};
};

class CPen {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    bool CreatePen(int style, int width, COLORREF color) {
        m_style = style;
        m_width = width < 0 ? 0 : width;
        m_color = color;
        return style >= PS_SOLID && style <= PS_NULL;
    }
    int Style() const { return m_style; }
    /// 0 and 1 both draw one pixel wide.
    int Width() const { return m_width; }
    COLORREF Color() const { return m_color; }

private:
    int m_style = PS_SOLID;
    int m_width = 1;
    COLORREF m_color = RGB(0, 0, 0);
};

/// A drawing surface: a window, an image, a printer page or a print preview page.
class CDC {
public:
    virtual ~CDC() = default;

    /// HORZRES, VERTRES (printable size in pixels), LOGPIXELSX, LOGPIXELSY (dots per inch).
    virtual int GetDeviceCaps(int index) const = 0;
    /// True for printers and print preview.
    virtual bool IsPrinting() const = 0;

    /// Selects a font or pen and returns the one it replaces (null: the context's default).
    /// Selecting null restores the default. The object must outlive its selection.
    virtual CFont* SelectObject(CFont* font) = 0;
    virtual CPen* SelectObject(CPen* pen) = 0;
    virtual COLORREF SetTextColor(COLORREF color) = 0;

    /// Width and height of a single line of text in the selected font; count -1 means up to NUL.
    virtual CSize GetTextExtent(const char* text, int count = -1) const = 0;
    /// Draws text into `rect` by the DT_ flags and returns the height of the text. With
    /// DT_CALCRECT nothing is drawn: the rect's right and bottom are set to fit the text.
    virtual int DrawText(const char* text, int count, RECT* rect, unsigned format) = 0;
    /// Draws text whose top-left corner is (x, y).
    virtual bool TextOut(int x, int y, const char* text, int count = -1) = 0;

    virtual CPoint MoveTo(int x, int y) = 0;
    /// A line with the selected pen from the current position; the end becomes the position.
    virtual bool LineTo(int x, int y) = 0;
    /// The outline with the selected pen; right and bottom are exclusive; the inside is left.
    virtual bool Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void FillSolidRect(const RECT& rect, COLORREF color) = 0;

    /// Returns the previous mode; COLORONCOLOR is the default.
    virtual int SetStretchBltMode(int mode) = 0;
    /// Copies a 24-bit bitmap one-to-one. (xSrc, ySrc) is counted from the bitmap's lower-left
    /// corner for bottom-up bitmaps. Returns the number of scan lines drawn, 0 on failure.
    virtual int SetDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                                  unsigned startScan, unsigned scanLines, const void* bits,
                                  const BITMAPINFOHEADER* header, unsigned colorUse) = 0;
    /// Stretches a source rectangle of a 24-bit bitmap onto a destination rectangle by the
    /// stretch mode. Returns the number of scan lines drawn, 0 on failure.
    virtual int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                              int ySrc, int srcWidth, int srcHeight, const void* bits,
                              const BITMAPINFOHEADER* header, unsigned colorUse, uint32_t rop) = 0;

    /// Print jobs: each returns a value above 0 on success, 0 or less on failure.
    virtual int StartDoc(const char* docName) = 0;
    virtual int StartPage() = 0;
    virtual int EndPage() = 0;
    virtual int EndDoc() = 0;
    virtual int AbortDoc() = 0;

    CSize GetTextExtent(const std::string& text) const {
        return GetTextExtent(text.c_str(), static_cast<int>(text.size()));
    }
    int DrawText(const std::string& text, RECT* rect, unsigned format) {
        return DrawText(text.c_str(), static_cast<int>(text.size()), rect, format);
    }
    bool TextOut(int x, int y, const std::string& text) {
        return TextOut(x, y, text.c_str(), static_cast<int>(text.size()));
    }
};

inline bool CFont::CreatePointFont(int pointSizeTenths, const char* face, CDC* dc) {
    const int dpi = dc ? dc->GetDeviceCaps(LOGPIXELSY) : 96;
    // Tenths of a point to pixels, rounded: pixels = tenths × dpi / 720.
    const long long pixels = (static_cast<long long>(pointSizeTenths) * dpi + 360) / 720;
    return CreateFont(static_cast<int>(pixels), FW_NORMAL, face);
}

class QPainter;
class QPaintDevice;
class QPagedPaintDevice;

/// The program's context: draws with a QPainter onto its device.
class CPainterDC final : public CDC {
public:
    /// Draws with a painter that is already active; the caller owns the painter and the job.
    /// StartDoc and EndDoc then do nothing, and StartPage moves to a new page after the first.
    explicit CPainterDC(QPainter* painter, bool printing = false);
    /// Owns a painter on a paged device (a printer or PDF writer) opened by StartDoc.
    explicit CPainterDC(QPagedPaintDevice* device);
    ~CPainterDC() override;
    CPainterDC(const CPainterDC&) = delete;
    CPainterDC& operator=(const CPainterDC&) = delete;

    int GetDeviceCaps(int index) const override;
    bool IsPrinting() const override { return m_printing; }
    CFont* SelectObject(CFont* font) override;
    CPen* SelectObject(CPen* pen) override;
    COLORREF SetTextColor(COLORREF color) override;
    CSize GetTextExtent(const char* text, int count = -1) const override;
    int DrawText(const char* text, int count, RECT* rect, unsigned format) override;
    bool TextOut(int x, int y, const char* text, int count = -1) override;
    CPoint MoveTo(int x, int y) override;
    bool LineTo(int x, int y) override;
    bool Rectangle(int left, int top, int right, int bottom) override;
    void FillSolidRect(const RECT& rect, COLORREF color) override;
    int SetStretchBltMode(int mode) override;
    int SetDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                          unsigned startScan, unsigned scanLines, const void* bits,
                          const BITMAPINFOHEADER* header, unsigned colorUse) override;
    int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                      int srcWidth, int srcHeight, const void* bits, const BITMAPINFOHEADER* header,
                      unsigned colorUse, uint32_t rop) override;
    int StartDoc(const char* docName) override;
    int StartPage() override;
    int EndPage() override;
    int EndDoc() override;
    int AbortDoc() override;

    using CDC::DrawText;
    using CDC::GetTextExtent;
    using CDC::TextOut;

private:
    void applyFont();
    void applyPen();
    QPaintDevice* device() const;

    QPainter* m_painter = nullptr;
    QPainter* m_ownedPainter = nullptr;
    QPagedPaintDevice* m_pagedDevice = nullptr;
    bool m_printing = false;
    bool m_inDoc = false;
    int m_pagesStarted = 0;
    CFont* m_font = nullptr;
    CPen* m_pen = nullptr;
    COLORREF m_textColor = RGB(0, 0, 0);
    int m_stretchMode = COLORONCOLOR;
    CPoint m_position;
};
