// The recognition workflow of the main frame: import, open, recognise, store at once.
#include "card/makenextfilename.h"
#include "app/mainframe.h"
#include "app/resource.h"
#include "app/vostrelapp.h"
#include "card/recordstore.h"
#include "card/storeworker.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "platform/progfolder.h"
#include "recog/inboxjournal.h"
#include "recog/scanner.h"
#include "widgets/cardmessages.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <cstring>
#include <vector>

namespace {

const QString kMsgOpenFailed =
    QStringLiteral("打开文件失败，该系统处理的身份证图象必须是8位灰度或24位彩色图象!");
const QString kMsgCoreNotStarted = QStringLiteral("识别核心没有成功加载，不能进行正常识别!");
const QString kMsgLocateFailed = QStringLiteral("定位失败，扫描图像不能正确识别!");
const QString kMsgPathTooLong =
    QStringLiteral("图像文件的路径太长（最多127个字节），不能识别：\n%1");

std::function<QString()> g_importChooser;

// A card whose store failed for good is taken from the inbox again after this pause.
constexpr int kReturnedCardRetryMs = 30000;

QString fileNameOf(const std::string& path) { return QFileInfo(QFile::decodeName(path.c_str())).fileName(); }

} // namespace

void CMainFrame::SetImportFileChooser(std::function<QString()> chooser)
{
    g_importChooser = std::move(chooser);
}

void CMainFrame::OnFileImport()
{
    for (;;) {
        QString path;
        if (g_importChooser) {
            path = g_importChooser();
        } else {
            QFileDialog dlg(this);
            dlg.setFileMode(QFileDialog::ExistingFile);
            dlg.setAcceptMode(QFileDialog::AcceptOpen);
            dlg.setOption(QFileDialog::ReadOnly, true);
            dlg.setNameFilter(QStringLiteral("Image files(*.tif *.bmp *.jpg *.TIF *.BMP *.JPG)"));
            if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
                path = dlg.selectedFiles().first();
        }
        if (path.isEmpty())
            return; // cancelled
        const QString ext = QFileInfo(path).fileName().section(QLatin1Char('.'), -1).toLower();
        const bool hasDot = QFileInfo(path).fileName().contains(QLatin1Char('.'));
        if (hasDot && (ext == QLatin1String("tif") || ext == QLatin1String("bmp") || ext == QLatin1String("jpg"))) {
            RecognizeImage(path);
            return;
        }
        AfxMessageBox(QStringLiteral("Invalid file format!"));
    }
}

void CMainFrame::OpenImage(const QString& path)
{
    CVostrelApp* app = AfxGetApp();
    if (m_settings.DirectToDb == 1 && m_pCurDoc) {
        if (IsStorePending(m_pCurDoc)) {
            // Its store is still under way: the window goes once the row is in.
            for (auto& [id, pending] : m_pendingStores)
                if (pending.doc == m_pCurDoc)
                    pending.closeWhenDone = true;
            m_pCurDoc = nullptr;
        } else {
            m_pCurDoc->OnCloseDocument(); // clears m_pCurDoc
        }
    }
    m_pCurDoc = app->OpenDocumentFile(path);
    if (!m_pCurDoc) {
        AfxMessageBox(kMsgOpenFailed);
        return;
    }
    m_pCurDoc->ScaleForDisplay();
    UpdateFrameState();
}

void CMainFrame::RecognizeImage(const QString& path)
{
    // Paths travel as the file system's bytes; the core takes at most 127 of them.
    const std::string imagePath = QFile::encodeName(path).toStdString();
    if (imagePath.size() > static_cast<size_t>(kPathBufferSize - 1)) {
        AfxMessageBox(kMsgPathTooLong.arg(path));
        return;
    }
    OpenImage(path);
    CVostrelDoc* doc = m_pCurDoc;
    if (!doc)
        return;
    const CRecogCore& core = m_scanner.Core();
    if (!core.m_bStarted || !core.RecogIdcardOnlyALL) {
        AfxMessageBox(kMsgCoreNotStarted);
        return;
    }
    const int fieldMask = FieldMask(m_settings);
    const std::string headPath = HeadPhotoPath(imagePath);
    CResultView* form = doc->GetResultView();
    if (!form)
        return;

    IdCardRecord record;
    std::memset(&record, 0, sizeof record);
    std::vector<char> headBuffer(headPath.begin(), headPath.end());
    headBuffer.push_back('\0');
    const int result = core.RecogIdcardOnlyALL(imagePath.c_str(), &record, 1, 0, fieldMask, headBuffer.data());
    const std::string headBack(headBuffer.data(), strnlen(headBuffer.data(), headBuffer.size()));
    if (result != 0) {
        AfxMessageBox(kMsgLocateFailed);
        return;
    }

    form->m_card = CardFromRecognised(record);
    form->UpdateData(false);

    if (m_settings.DirectToDb == 1) {
        // The checks answer at once; the row is added in the background, so that a database
        // held by another program never stops the window.
        const PersonCard card = form->m_card;
        PersonCard checked = card;
        const StoreError check = CheckRecord(checked, m_settings);
        if (check != StoreError::None) {
            // The window stays for the operator to correct and store by hand.
            m_pCurDoc = nullptr;
            AfxMessageBox(StoreResultText(check, StoreCaller::DirectStore));
        } else {
            storeDirect(doc, form, card, imagePath);
        }
    }

    form->m_strHeadPath = QFile::decodeName(QByteArray::fromStdString(headBack));
    form->ShowHeadPhoto(form->m_strHeadPath);
    doc->UpdateAllViews();
}

bool CMainFrame::IsStorePending(const CVostrelDoc* doc) const
{
    for (const auto& [id, pending] : m_pendingStores)
        if (pending.doc == doc)
            return true;
    return false;
}

void CMainFrame::storeDirect(CVostrelDoc* doc, CResultView* form, const PersonCard& card,
                             const std::string& imagePath)
{
    const int id = ++m_lastStoreId;
    m_pendingStores[id] = PendingStore{doc, false};
    QPointer<CResultView> formRef(form);
    form->m_btnStore->setEnabled(false); // one store at a time for a form
    StoreWorker::Job job{card, m_settings, imagePath};
    m_storeWorker->Submit(std::move(job), [this, id, formRef, imagePath](const StoreWorker::Result& r) {
        const PendingStore pending = m_pendingStores[id];
        m_pendingStores.erase(id);
        const QString image = fileNameOf(imagePath);
        if (r.outcome.Stored()) {
            ReleaseInboxCard(imagePath);
            if (formRef)
                formRef->m_card = r.card; // trimmed texts, the rebuilt birth text
            QString text = QStringLiteral("已入库：%1 %2").arg(image, r.card.name);
            if (r.earlierRows > 0)
                text += QStringLiteral("（身份证号码 %1 此前已有 %2 条记录，本条仍已入库）")
                            .arg(r.card.number)
                            .arg(r.earlierRows);
            ShowNotice(text);
            if (pending.closeWhenDone && pending.doc && pending.doc != m_pCurDoc)
                pending.doc->OnCloseDocument();
            return;
        }
        const QString reason = IsCheckError(r.outcome.error) ? StoreResultText(r.outcome.error, StoreCaller::DirectStore)
                                                             : StoreFailureText(r.outcome.error);
        if (HasInboxCard(imagePath)) {
            // The card goes back to waiting in the inbox; its window and image go, and it is
            // taken again after a pause (or at the next start).
            if (pending.doc)
                pending.doc->OnCloseDocument();
            ReturnInboxCard(imagePath);
            QTimer::singleShot(kReturnedCardRetryMs, this, [imagePath] { ForgetInboxCard(imagePath); });
            ShowNotice(QStringLiteral("入库失败：%1。%2 的卡片留在收件箱，稍后自动重试").arg(reason, image));
            return;
        }
        // An imported image: the window stays for the operator to store by hand.
        if (formRef)
            formRef->m_btnStore->setEnabled(true);
        if (pending.doc && pending.doc == m_pCurDoc)
            m_pCurDoc = nullptr;
        ShowNotice(QStringLiteral("入库失败：%1（%2）").arg(reason, image));
    });
}
