/*
 * Wraps another device context: drawing calls are logged first and then forwarded with the same
 * arguments, so the log holds what the caller asked for and the inner context still does the work.
 * The selected font and pen and the current position are remembered, because text and line entries
 * need them when they are logged. Job and page steps are logged even when they are made to fail,
 * and a failed step never reaches the inner context. Set the failure switches and capability
 * overrides before the code under test runs.
 */
#pragma once
// A device context that passes everything on to a real one and keeps a log of what was drawn,
// so a test can see each text, line and picture with its place. It can also make a chosen
// job or page step fail.
#include "cdc.h"
#include "platform/gbtext.h"

#include <QString>

#include <cstring>

#include <string>
#include <vector>

// For DrawText the rectangle is the one the caller passed. For TextOut it is an empty rectangle at
// the given point and the format is 0, so its size says nothing about the extent of the text.
struct DrawnText {
    QString text;
    RECT rect;
    unsigned format;
    int fontHeight; ///< 0: the context's own font
};
// The start is the position left by the last MoveTo or LineTo, and the look is that of the pen
// selected when the line was drawn.
struct DrawnLine {
    int x0, y0, x1, y1;
    int style, width;
    COLORREF color;
};
struct DrawnPicture {
    RECT dest;
};

class RecordingDC : public CDC {
public:
    // Only a reference is kept, so the inner context must outlive this object.
    explicit RecordingDC(CDC& inner) : m_inner(inner) {}

    // Steps that fail: the n-th StartPage / EndPage (counted from 1), or the job steps.
    int failStartPage = 0;
    // Zero switches the failure off, because the counter is raised before it is compared and the
    // first page already counts as 1.
    int failEndPage = 0;
    bool failStartDoc = false;
    bool failEndDoc = false;

    std::vector<std::string> steps; ///< "StartDoc", "StartPage", "EndPage", "EndDoc", "AbortDoc"
    std::vector<DrawnText> texts;
    std::vector<DrawnLine> lines;
    std::vector<DrawnPicture> pictures;
    // Filled by both Rectangle and FillSolidRect, so outlines and filled areas cannot be told
    // apart here.
    std::vector<RECT> frames;

    /// Device capabilities reported instead of the inner context's (0: the inner one's).
    int capsWidth = 0, capsHeight = 0, capsDpiX = 0, capsDpiY = 0;

    // Each of the four values is replaced on its own: with only capsDpiX set to 300, the width,
    // height and vertical resolution still come from the inner context.
    int GetDeviceCaps(int index) const override {
        const int own = index == HORZRES      ? capsWidth
                        : index == VERTRES    ? capsHeight
                        : index == LOGPIXELSX ? capsDpiX
                        : index == LOGPIXELSY ? capsDpiY
                                              : 0;
        return own ? own : m_inner.GetDeviceCaps(index);
    }
    bool IsPrinting() const override { return m_inner.IsPrinting(); }
    // The pointer is remembered, not owned, and the previous font returned is the inner context's.
    // A caller that selects that one again therefore leaves selectedFont() at the value the inner
    // context started with.
    CFont* SelectObject(CFont* font) override {
        m_font = font;
        return m_inner.SelectObject(font);
    }
    CPen* SelectObject(CPen* pen) override {
        m_pen = pen;
        return m_inner.SelectObject(pen);
    }
    COLORREF SetTextColor(COLORREF color) override { return m_inner.SetTextColor(color); }
    CSize GetTextExtent(const char* text, int count = -1) const override {
        return m_inner.GetTextExtent(text, count);
    }
    int DrawText(const char* text, int count, RECT* rect, unsigned format) override {
        // With DT_CALCRECT the call only measures and draws nothing, so it is left out of the log.
        if (!(format & DT_CALCRECT)) {
            // A negative count means the text ends at its NUL. Otherwise count is a number of GB
            // bytes, not of characters.
            const size_t n = count < 0 ? std::strlen(text) : size_t(count);
            // The rectangle is copied before the call is forwarded, so whatever the inner context
            // does to it cannot alter the log.
            texts.push_back({gb::ToUnicode(std::string_view(text, n)), *rect, format,
                             m_font ? m_font->Height() : 0});
        }
        return m_inner.DrawText(text, count, rect, format);
    }
    bool TextOut(int x, int y, const char* text, int count = -1) override {
        const size_t n = count < 0 ? std::strlen(text) : size_t(count);
        texts.push_back({gb::ToUnicode(std::string_view(text, n)), RECT{x, y, x, y}, 0,
                         m_font ? m_font->Height() : 0});
        return m_inner.TextOut(x, y, text, count);
    }
    CPoint MoveTo(int x, int y) override {
        m_at = CPoint(x, y);
        return m_inner.MoveTo(x, y);
    }
    bool LineTo(int x, int y) override {
        // Without a selected pen the line is logged as solid, one wide and black.
        lines.push_back({m_at.x, m_at.y, x, y, m_pen ? m_pen->Style() : PS_SOLID,
                         m_pen ? m_pen->Width() : 1, m_pen ? m_pen->Color() : RGB(0, 0, 0)});
        // The end becomes the next start: MoveTo(0, 0), LineTo(10, 0), LineTo(10, 5) logs a second
        // line from (10, 0) to (10, 5).
        m_at = CPoint(x, y);
        return m_inner.LineTo(x, y);
    }
    bool Rectangle(int left, int top, int right, int bottom) override {
        frames.push_back(RECT{left, top, right, bottom});
        return m_inner.Rectangle(left, top, right, bottom);
    }
    void FillSolidRect(const RECT& rect, COLORREF color) override {
        frames.push_back(rect);
        m_inner.FillSolidRect(rect, color);
    }
    int SetStretchBltMode(int mode) override { return m_inner.SetStretchBltMode(mode); }
    int SetDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                          unsigned startScan, unsigned scanLines, const void* bits,
                          const BITMAPINFOHEADER* header, unsigned colorUse) override {
        pictures.push_back({RECT{xDest, yDest, xDest + width, yDest + height}});
        return m_inner.SetDIBitsToDevice(xDest, yDest, width, height, xSrc, ySrc, startScan,
                                         scanLines, bits, header, colorUse);
    }
    int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                      int srcWidth, int srcHeight, const void* bits, const BITMAPINFOHEADER* header,
                      unsigned colorUse, uint32_t rop) override {
        // The far corner is origin plus extent, so a negative extent would be logged with right
        // below left or bottom above top.
        pictures.push_back({RECT{xDest, yDest, xDest + destWidth, yDest + destHeight}});
        return m_inner.StretchDIBits(xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth,
                                     srcHeight, bits, header, colorUse, rop);
    }
    int StartDoc(const char* docName) override {
        steps.push_back("StartDoc");
        // A null name is kept as an empty string, since std::string cannot be assigned a null
        // pointer.
        m_docName = docName ? docName : "";
        if (failStartDoc)
            return 0;
        return m_inner.StartDoc(docName);
    }
    int StartPage() override {
        steps.push_back("StartPage");
        // With failStartPage at 2 the first page passes, the second returns 0 without reaching the
        // inner context, and a third would pass again.
        if (++m_startPages == failStartPage)
            return 0;
        return m_inner.StartPage();
    }
    int EndPage() override {
        steps.push_back("EndPage");
        if (++m_endPages == failEndPage)
            return 0;
        return m_inner.EndPage();
    }
    int EndDoc() override {
        steps.push_back("EndDoc");
        // The inner job is not ended here. AbortDoc has no failure switch, so it still gets
        // through afterwards.
        if (failEndDoc)
            return 0;
        return m_inner.EndDoc();
    }
    int AbortDoc() override {
        steps.push_back("AbortDoc");
        return m_inner.AbortDoc();
    }

    const std::string& docName() const { return m_docName; }
    const CFont* selectedFont() const { return m_font; }
    const CPen* selectedPen() const { return m_pen; }

    using CDC::DrawText;
    using CDC::GetTextExtent;
    using CDC::TextOut;

private:
    CDC& m_inner;
    CFont* m_font = nullptr;
    CPen* m_pen = nullptr;
    CPoint m_at;
    int m_startPages = 0;
    int m_endPages = 0;
    std::string m_docName;
};
