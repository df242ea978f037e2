#pragma once
#include "card/recogsettings.h"

#include <QList>
#include <QMdiArea>
#include <QPointer>
#include <QString>

#include <functional>

class CChildFrame;
class CVostrelDoc;
class QPrinter;

/// What the documents' windows need from the program around them. Each part may be missing:
/// windows then stand alone, settings are read from the settings file, nothing is printed.
struct DocumentHost {
    QPointer<QMdiArea> area;              ///< where new windows go
    std::function<void()> framesChanged;  ///< told after a window was added
    std::function<void(CVostrelDoc*)> documentOpened; ///< told of each new document
    std::function<RecogSettings()> settings; ///< the recognition settings in force
    std::function<QPrinter*()> printer;   ///< the printer the program shares
    /// Shows the stored record with this identity number (the query dialog).
    std::function<void(QWidget* parent, const QString& number)> openStoredRecord;
};

/// Creates documents with their child windows and finds a document already open for a path.
class CDocTemplate {
public:
    static CDocTemplate& Instance();

    /// Opens `path` as a document in a new window; a path already open brings back its document
    /// and activates its window. Null when the file cannot be opened as an image.
    CVostrelDoc* OpenDocumentFile(const QString& path);
    /// A new empty document for manual entry.
    CVostrelDoc* OpenNewDocument();
    /// Another window on the same document.
    CChildFrame* CreateNewFrame(CVostrelDoc* doc);

    /// Before the program ends: one question for every card recognised or typed and never
    /// stored — store them all, discard them all, or cancel. False: cancelled, or a store
    /// failed (its window is brought forward); nothing more closes.
    bool SaveAllModified();
    void SetHost(DocumentHost host) { m_host = std::move(host); }
    const DocumentHost& Host() const { return m_host; }
    /// The settings in force: the host's, else the settings file's.
    RecogSettings Settings() const;
    /// The shared printer, or null.
    QPrinter* Printer() const;
    /// Shows a stored record through the host; nothing without one.
    void OpenStoredRecord(QWidget* parent, const QString& number) const;

    CVostrelDoc* FindDocument(const QString& path) const;
    const QList<CVostrelDoc*>& Documents() const { return m_docs; }
    void RemoveDocument(CVostrelDoc* doc) { m_docs.removeAll(doc); }

private:
    QList<CVostrelDoc*> m_docs;
    DocumentHost m_host;
};
