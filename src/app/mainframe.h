#pragma once
#include "card/recogsettings.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CChildFrame;
class CResultView;
class CScanner;
class StoreWorker;
struct PersonCard;
class CMainClient;
class CVostrelView;
class CVostrelDoc;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTimer;
class QToolBar;

/// The program's window: menus, tool bar, status bar, the document windows on a tiled
/// background, and the state the recognition workflow keeps between events. Scans arrive
/// from the scanner it is handed, which outlives it.
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(CScanner& scanner);
    ~CMainFrame() override;

    /// Builds the bars and the client; false when a bar cannot be made.
    bool LoadFrame();

    void LoadSettings();
    void SaveSettings();
    /// The recognition settings in force.
    const RecogSettings& Settings() const { return m_settings; }

    // Commands
    void OnFileImport();
    /// Tests answer the import dialog with a path (empty: cancel).
    static void SetImportFileChooser(std::function<QString()> chooser);
    void OnRecogSettings();
    void OnQuery();
    void OnScanRecognize();
    void OnScannerType();
    void OnUpdateScanRecognize();

    // The recognition workflow
    void OpenImage(const QString& path);
    void RecognizeImage(const QString& path);

    /// Whether a direct store of the document is still under way (waiting for the database, say).
    bool IsStorePending(const CVostrelDoc* doc) const;
    /// Shows a scan's or store's outcome in the status bar; the same text twice in a row once.
    void ShowNotice(const QString& text);

    QAction* Action(int command) const { return m_actions.value(command); }
    CMainClient* Client() const { return m_wndMDIClient; }
    QLabel* ResultPane() const { return m_resultPane; }
    /// The active document window, its document and its image view, or null.
    CChildFrame* ActiveChildFrame() const;
    CVostrelDoc* ActiveDocument() const;
    CVostrelView* ActiveImageView() const;
    /// The document the workflow opened last, while it is open and not left for correction.
    CVostrelDoc* CurrentDocument() const { return m_pCurDoc; }
    /// Follows a new document: when it closes while current, the workflow has no current one.
    void WatchDocument(CVostrelDoc* doc);
    /// Re-evaluates the command states, the menu and the status pane (the idle update).
    void UpdateFrameState();

    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    CMainClient* m_wndMDIClient = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QAction* makeAction(int command, const QString& text);
    void createActions();
    void buildMenu(bool documentActive);
    void onScannerOffline();
    void storeDirect(CVostrelDoc* doc, CResultView* form, const PersonCard& card, const std::string& imagePath);
    void reconcileScanJournal();
    void retryUndecided(std::vector<std::string> names);

    CScanner& m_scanner;
    RecogSettings m_settings;
    CVostrelDoc* m_pCurDoc = nullptr;

    struct PendingStore {
        QPointer<CVostrelDoc> doc;
        bool closeWhenDone = false;
    };
    StoreWorker* m_storeWorker = nullptr;
    std::map<int, PendingStore> m_pendingStores;
    int m_lastStoreId = 0;
    QString m_lastNotice;

    QHash<int, QAction*> m_actions;
    QLabel* m_resultPane = nullptr;
    QAction* m_queryMenuItem = nullptr;
    QTimer* m_idleTimer = nullptr;
    bool m_menuForDocument = false;
    bool m_menuBuilt = false;
};
