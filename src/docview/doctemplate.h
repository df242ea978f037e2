#pragma once
#include <QList>
#include <QString>

class CChildFrame;
class CVostrelDoc;
class QMdiSubWindow;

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

    CVostrelDoc* FindDocument(const QString& path) const;
    const QList<CVostrelDoc*>& Documents() const { return m_docs; }
    void RemoveDocument(CVostrelDoc* doc) { m_docs.removeAll(doc); }

private:
    QList<CVostrelDoc*> m_docs;
};
