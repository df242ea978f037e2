#pragma once
#include <QPrinter>

/// While it lives, a printer that writes a PDF file works at 600 dots per inch, the resolution
/// the printouts' page arithmetic was made for (at 1200 the title would come out at half its
/// size). A PDF page has no dots of its own, so nothing is lost. A real printer keeps its own.
class PdfResolutionScope {
public:
    explicit PdfResolutionScope(QPrinter& printer)
        : m_printer(printer), m_previous(printer.resolution()) {
        m_changed = printer.outputFormat() == QPrinter::PdfFormat && m_previous != 600;
        if (m_changed)
            printer.setResolution(600);
    }
    ~PdfResolutionScope() {
        if (m_changed)
            m_printer.setResolution(m_previous);
    }
    PdfResolutionScope(const PdfResolutionScope&) = delete;
    PdfResolutionScope& operator=(const PdfResolutionScope&) = delete;

private:
    QPrinter& m_printer;
    int m_previous;
    bool m_changed = false;
};
