// The recognition workflow of the main frame: import, open, recognise, store at once.
#include "app/cndate.h"
#include "app/mainframe.h"
#include "app/resource.h"
#include "app/vostrelapp.h"
#include "db/recordstore.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "platform/progfolder.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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
    if (m_settings.DirectToDb == 1 && m_pCurDoc)
        m_pCurDoc->OnCloseDocument(); // clears m_pCurDoc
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
    CRecogCore& core = AfxGetApp()->m_core;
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

    auto field = [](const char* f, size_t width) { return gb::FieldToUnicode(f, width); };
    form->m_strName = field(record.name, sizeof record.name);
    form->m_strSex = field(record.sex, sizeof record.sex);
    form->m_strAddress = field(record.address, sizeof record.address);
    form->m_strNation = field(record.nation, sizeof record.nation);
    form->m_strNumber = field(record.number, sizeof record.number);
    form->m_strValidity = field(record.validTerm, sizeof record.validTerm);
    form->m_strBirthday = field(record.birth, sizeof record.birth);
    ParseCnDate(std::string(record.birth, strnlen(record.birth, sizeof record.birth)), form->m_nBirthYear,
                form->m_nBirthMonth, form->m_nBirthDay);
    ParseCnDate(std::string(record.signDate, strnlen(record.signDate, sizeof record.signDate)),
                form->m_nSignYear, form->m_nSignMonth, form->m_nSignDay);
    form->UpdateData(false);

    if (m_settings.DirectToDb == 1) {
        const int r = form->StoreRecord();
        const QString message = StoreResultText(r, StoreCaller::DirectStore);
        if (r != kStoreOk && !message.isEmpty()) {
            // The window stays for the operator to correct and store by hand.
            m_pCurDoc = nullptr;
            AfxMessageBox(message);
        }
    }

    form->m_strHeadPath = QFile::decodeName(QByteArray::fromStdString(headBack));
    form->ShowHeadPhoto(form->m_strHeadPath);
    doc->UpdateAllViews();
}
