/*
 * Builds an editable form whose controls sit in one hash under numeric ids, and moves values
 * between them and the card struct in either direction. Storing by hand runs in a fixed order:
 * read the controls, ask about a number already stored, write the text file, store the record,
 * then tell the document that the card is settled. The store button's enabled state doubles as the
 * mark that the record is still unstored. The holder's photo is painted from an event filter on a
 * plain frame.
 */
#include "docview/resultview.h"

#include "card/personlookup.h"
#include "card/recordstore.h"
#include "cdc.h"
#include "docview/doctemplate.h"
#include "docview/vostreldoc.h"
#include "image/dibimage.h"
#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "widgets/cardmessages.h"
#include "widgets/ddx.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>

namespace {

// Converts dialog units of the form's font to pixels.
struct DialogUnits {
    // A horizontal unit is a quarter of the font's mean letter width, a vertical one an eighth of
    // its height. With baseX 8 and baseY 16, rect(42, 102, 40, 14) gives x 84, y 204, width 80 and
    // height 28.
    explicit DialogUnits(const QFont& font)
    {
        const QFontMetrics fm(font);
        // Dividing by 52.0 keeps the fraction of the mean width; rounding waits until rect(), so
        // it happens once per value and does not grow with the distance from the left edge.
        baseX = fm.horizontalAdvance(QStringLiteral(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
        baseY = fm.height();
    }
    QRect rect(int x, int y, int w, int h) const
    {
        return QRect(qRound(x * baseX / 4), qRound(y * baseY / 8), qRound(w * baseX / 4),
                     qRound(h * baseY / 8));
    }
    double baseX;
    double baseY;
};

} // namespace

CResultView::CResultView(CVostrelDoc* doc, QWidget* parent) : QScrollArea(parent), m_doc(doc)
{
    setObjectName(QStringLiteral("resultView"));
    // The form keeps the fixed size set in buildForm and scrolls when the pane is smaller.
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    buildForm();
}

CResultView::~CResultView() { m_headImage.Free(); }

void CResultView::buildForm()
{
    m_form = new QWidget;
    m_form->setObjectName(QStringLiteral("dialog101"));
    QFont font(QStringLiteral("WenQuanYi Zen Hei"));
    font.setPointSize(10);
    m_form->setFont(font);
    // The units must come from the same font the form uses, or boxes and text would no longer fit
    // each other.
    const DialogUnits du(font);

    // The box is widened by 8 pixels and deepened by 4 beyond its dialog units, which leaves the
    // text some room.
    auto label = [&](const char* text, int x, int y, int w, int h, Qt::Alignment align = Qt::AlignLeft) {
        auto* l = new QLabel(QString::fromUtf8(text), m_form);
        l->setGeometry(du.rect(x, y, w, h).adjusted(0, 0, 8, 4));
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    // Registers the box under its id. Later lookups cast the hash entry to QLineEdit without a
    // check, so an id used there must have been created here.
    auto edit = [&](int id, int x, int y, int w, int h) {
        auto* e = new QLineEdit(m_form);
        e->setObjectName(QStringLiteral("control%1").arg(id));
        e->setGeometry(du.rect(x, y, w, h));
        m_controls.insert(id, e);
        return e;
    };

    m_photoFrame = new QFrame(m_form);
    m_photoFrame->setObjectName(QStringLiteral("control1052"));
    m_photoFrame->setFrameShape(QFrame::Box);
    m_photoFrame->setLineWidth(1);
    m_photoFrame->setGeometry(du.rect(43, 7, 63, 85));
    // Routes the frame's events through eventFilter, which is where the photo gets drawn.
    m_photoFrame->installEventFilter(this);
    m_controls.insert(1052, m_photoFrame);

    auto* group = new QGroupBox(m_form);
    group->setGeometry(du.rect(6, 93, 145, 201));
    // Puts the group box at the bottom of the stacking order so that it cannot cover its sibling
    // controls.
    group->lower();

    label("姓名", 15, 104, 16, 8);
    edit(1000, 42, 102, 40, 14);
    label("性别", 15, 125, 16, 8);
    edit(1001, 42, 123, 27, 14);
    label("民族", 75, 125, 16, 8);
    edit(1002, 97, 122, 35, 14);
    label("出生", 15, 149, 16, 10, Qt::AlignHCenter);
    edit(1003, 41, 144, 23, 14);
    label("年", 67, 147, 10, 10);
    edit(1006, 78, 144, 16, 14);
    label("月", 97, 147, 10, 10);
    edit(1038, 108, 144, 16, 14);
    label("日", 127, 147, 10, 10);
    label("住址", 15, 168, 16, 8);
    // The address is the one multi-line field, so code that looks up 1004 casts to QPlainTextEdit
    // and not to QLineEdit.
    auto* address = new QPlainTextEdit(m_form);
    address->setObjectName(QStringLiteral("control1004"));
    address->setGeometry(du.rect(41, 166, 97, 32));
    address->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    address->setTabChangesFocus(true);
    // The same limit of 200 is passed for the address in UpdateData; change both together.
    SetByteLimit(address, 200);
    m_controls.insert(1004, address);
    edit(1008, 25, 206, 22, 14);
    label("年", 49, 209, 10, 10);
    edit(1009, 61, 206, 16, 14);
    label("月", 80, 209, 10, 10);
    edit(1039, 91, 206, 16, 14);
    label("日", 110, 209, 10, 10);
    label("签发", 121, 209, 16, 8);
    label("有效期限", 25, 228, 35, 10);
    edit(1040, 62, 226, 35, 14);
    label("编号", 15, 244, 16, 8);
    edit(1005, 41, 245, 97, 14);

    m_btnStore = new QPushButton(QStringLiteral("入  库"), m_form);
    m_btnStore->setObjectName(QStringLiteral("control1007"));
    m_btnStore->setGeometry(du.rect(57, 273, 52, 14));
    m_controls.insert(1007, m_btnStore);
    connect(m_btnStore, &QPushButton::clicked, this, &CResultView::OnStore);

    const QRect whole = du.rect(0, 0, 153, 299);
    m_form->setFixedSize(whole.size());
    // The scroll area takes ownership of the form here, and the controls go with it as the form's
    // children.
    setWidget(m_form);
}

// With `save` true the controls are read into m_card, with false m_card is shown in them; the
// exchange object carries the direction, so one list serves both. The order of the calls decides
// which bad field is reported first: for the birth date that is year, then day, then month.
bool CResultView::UpdateData(bool save)
{
    auto line = [this](int id) { return static_cast<QLineEdit*>(m_controls.value(id)); };
    CDataExchange dx(save);
    dx.Text(line(1000), m_card.name, 10);
    dx.Text(line(1001), m_card.sex, 2);
    dx.Text(line(1002), m_card.nation, 10);
    dx.Text(static_cast<QPlainTextEdit*>(m_controls.value(1004)), m_card.address, 200);
    dx.Text(line(1005), m_card.number, 18);
    dx.Int(line(1003), m_card.birth.year);
    dx.Int(line(1038), m_card.birth.day);
    dx.Int(line(1006), m_card.birth.month);
    dx.Int(line(1039), m_card.issue.day);
    dx.Int(line(1009), m_card.issue.month);
    dx.Int(line(1008), m_card.issue.year);
    dx.Text(line(1040), m_card.validity);
    return !dx.Failed();
}

void CResultView::SetFirstFocus() { m_controls.value(1000)->setFocus(Qt::OtherFocusReason); }

// m_strHeadPath is not set by this method, yet eventFilter draws the photo only while it is
// non-empty. Load releases the former photo before it reads the new one, so the old picture does
// not survive a failed load.
void CResultView::ShowHeadPhoto(const QString& path)
{
    if (path.isEmpty())
        return;
    // The flags keep the photo in colour and silence the memory messages; a reader library that
    // cannot be loaded still shows its message.
    if (!m_headImage.Load(QFile::encodeName(path).constData(), false, false))
        return;
    m_photoFrame->update();
}

void CResultView::DrawHeadPhoto() { m_photoFrame->update(); }

bool CResultView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_photoFrame && event->type() == QEvent::Paint) {
        // The frame draws its border; the photo fills its inside, stretched.
        static_cast<QObject*>(m_photoFrame)->event(event);
        if (!m_strHeadPath.isEmpty() && !m_headImage.IsEmpty() && m_headImage.Header()) {
            // A painter may be opened on the frame here because the filter runs while the frame's
            // paint event is being delivered.
            QPainter painter(m_photoFrame);
            CPainterDC dc(&painter);
            const QRect in = m_photoFrame->contentsRect();
            const BITMAPINFOHEADER* header = m_headImage.Header();
            // QRect's right and bottom are the last pixels inside, RECT's lie one past them. A
            // rectangle with left 1 and width 100 has right() 100, so RECT needs 101.
            PaintDib(&dc, m_headImage.ImageBlock(), RECT{in.left(), in.top(), in.right() + 1, in.bottom() + 1},
                     header, RECT{0, 0, header->biWidth, header->biHeight}, m_headImage.Palette());
        }
        // The frame has already handled the event above; returning true keeps it from being
        // painted a second time.
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

// Cuts the last four characters, a dot and a three-letter ending, so "/scan/0001.jpg" becomes
// "/scan/0001_result.txt". DiscardCard in the document builds the same name to remove the file, so
// both must change together.
QString CResultView::ResultTextPath() const
{
    const QString image = m_doc ? m_doc->GetPathName() : QString();
    return image.left(qMax<qsizetype>(0, image.size() - 4)) + QStringLiteral("_result.txt");
}

bool CResultView::WriteResultText()
{
    // The birth text is rebuilt from the date numbers first, so that the card turned into bytes
    // carries the date just entered.
    m_card.birthText = CnDateText(m_card.birth);
    const std::string bytes = ResultFileText(m_card);
    // QSaveFile writes to a temporary file and replaces the target on commit, so an older result
    // file survives a failed write. commit() also reports an earlier write error, which is why
    // write() is not checked.
    QSaveFile file(ResultTextPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return file.commit();
}

bool CResultView::OnStore() { return StoreByHand(true); }

bool CResultView::StoreByHand(bool announceSuccess)
{
    // A value the operator could not enter must not be replaced by the one shown before it:
    // the prompt has been shown and focus is on the field; nothing is written or stored.
    if (!UpdateData(true))
        return false;
    // Asked before the text file is written, so a refusal leaves neither a new file nor a record.
    if (!confirmNewNumber())
        return false;
    // The text file is a convenience beside the image: the record is still stored without it.
    if (!WriteResultText())
        AfxMessageBox(QStringLiteral("无法写入结果文件 %1。").arg(QDir::toNativeSeparators(ResultTextPath())),
                      MB_ICONWARNING);
    const StoreResult r = StoreRecord();
    const QString message = StoreResultText(r.error, StoreCaller::StoreButton);
    // A failure is shown even when `announceSuccess` is false; an empty text shows nothing.
    if (!message.isEmpty() && (!r.Stored() || announceSuccess))
        AfxMessageBox(message);
    if (!r.Stored())
        return false;
    // Runs only after a successful store, because it releases the inbox's copy of the card.
    if (m_doc)
        m_doc->CardSettled();
    return true;
}

bool CResultView::confirmNewNumber()
{
    const RecogSettings settings = CDocTemplate::Instance().Settings();
    if (settings.Number != 1)
        return true; // the number is not stored, so it cannot be stored twice
    // Trimming first means that blanks around a number do not make it look new.
    const std::string number = gb::FromUnicode(TrimmedText(m_card.number));
    if (number.empty())
        return true;
    const std::optional<StoredPerson> found = FindStoredNumber(number);
    if (!found)
        return true;
    // The fourth placeholder stays empty for a single record; with a count of 3 it adds "，共 3 条".
    const QString text =
        QStringLiteral("身份证号码 %1 已经入库（姓名：%2，序号：%3%4）。\n\n"
                       "是：仍然入库，再存一条记录\n否：不入库，打开已存的记录")
            .arg(gb::ToUnicode(number), gb::ToUnicode(found->name))
            .arg(found->serial)
            .arg(found->count > 1 ? QStringLiteral("，共 %1 条").arg(found->count) : QString());
    // The second button, No, is the default, so a quick Enter does not store a duplicate.
    if (AfxMessageBox(text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        return true;
    CDocTemplate::Instance().OpenStoredRecord(window(), gb::ToUnicode(number));
    return false;
}

// Looks at the controls and not at m_card, because typed text reaches m_card only through
// UpdateData(true).
bool CResultView::HasUnstoredRecord() const
{
    if (!m_btnStore->isEnabled())
        return false; // stored already
    // What the operator sees counts, typed or recognised.
    for (int id : {1000, 1001, 1002, 1005, 1040}) {
        if (!static_cast<QLineEdit*>(m_controls.value(id))->text().trimmed().isEmpty())
            return true;
    }
    if (!static_cast<QPlainTextEdit*>(m_controls.value(1004))->toPlainText().trimmed().isEmpty())
        return true;
    // Zero counts as blank in the date boxes: six zeros hold no record, while a 5 in one of them
    // does.
    for (int id : {1003, 1006, 1038, 1008, 1009, 1039}) {
        const QString t = static_cast<QLineEdit*>(m_controls.value(id))->text().trimmed();
        if (!t.isEmpty() && t != QStringLiteral("0"))
            return true;
    }
    return false;
}

QString CResultView::Describe() const
{
    const QString file = m_doc && !m_doc->GetPathName().isEmpty() ? m_doc->GetTitle() : QStringLiteral("人工录入");
    QStringList parts{file};
    for (int id : {1000, 1005}) {
        // A blank name or number is left out, so the separator is never doubled.
        const QString t = static_cast<QLineEdit*>(m_controls.value(id))->text().trimmed();
        if (!t.isEmpty())
            parts << t;
    }
    return parts.join(QStringLiteral("　"));
}

StoreResult CResultView::StoreRecord()
{
    const RecogSettings settings = CDocTemplate::Instance().Settings();
    const std::string image = m_doc ? QFile::encodeName(m_doc->GetPathName()).toStdString() : std::string();
    // The card keeps what the store made of it: trimmed texts, the rebuilt birth text.
    const StoreResult r = ::StoreRecord(m_card, settings, image);
    // Besides blocking a second click, this makes HasUnstoredRecord return false, so closing the
    // window no longer asks about the card.
    if (r.Stored())
        m_btnStore->setEnabled(false);
    return r;
}
