/*
 * Lets the operator search, view, edit, delete and print the person records of the program's
 * database. Opening the database fills the list from a recordset, and a click on a row copies its
 * texts into m_fields and from there into the edit controls. The buttons work the other way:
 * UpdateData(true) gathers the controls into m_fields, which then becomes either a new selection
 * for the same recordset or an edit of its current record. Update and delete must first move the
 * recordset to the selected row's key. The preview is shared state too: m_strImagePath decides
 * whether m_preview is painted, and PreviewBox calls back into the dialog to paint it.
 */
#include "app/dlgquery.h"

#include "card/persondb.h"
#include "card/querybuilder.h"
#include "cdc.h"
#include "platform/enginelog.h"
#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "platform/progfolder.h"
#include "platform/programlayout.h"
#include "print/queryprint.h"
#include "widgets/cardmessages.h"
#include "widgets/ddx.h"
#include "widgets/listctrl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QToolTip>


namespace {

// These serve as both list headings and database field names, so a changed text also changes the
// field FillList looks for. The order matters as well: column 0 is read back as the record key, 1
// to 6 as the card texts and 7 as the image name.
const char* const kColumnNames[8] = {"序号", "姓名", "性别", "民族", "出生年月", "住址", "编号", "图像"};
constexpr int kColumnWidths[8] = {50, 80, 50, 70, 100, 230, 170, 120};

// Byte limits of the fields, in GB18030 bytes.
constexpr int kAddressLimit = 100;
// A common Chinese character takes two bytes in GB18030, so 30 bytes hold 15 of them; characters
// with four-byte codes use up the limit twice as fast.
constexpr int kNameLimit = 30;
constexpr int kNumberLimit = 18;
constexpr int kNationLimit = 10;

const QString kMsgOpenFailed = QStringLiteral("打开数据库出错!");
const QString kMsgYearRange = QStringLiteral("修改后的日期年份不是四位格式不能入库，请重新修改！");
const QString kMsgBadDate = QStringLiteral("修改后的日期不合法，请重新修改！");

} // namespace

// The card-image preview box: light grey after a clear, the previewed image when one is held.
class PreviewBox : public QFrame {
public:
    // The dialog pointer is borrowed. buildControls passes the same dialog as parent, so Qt
    // deletes the box together with it.
    PreviewBox(CDlgQuery* dialog, QWidget* parent) : QFrame(parent), m_dialog(dialog)
    {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    // Set by ClearPreview and left set when an image is loaded later, since the image is painted
    // after the grey and therefore on top of it.
    bool m_grey = false;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QFrame::paintEvent(e);
        QPainter painter(this);
        // The base class has drawn the frame by now; clipping to the inside keeps the grey and the
        // image from painting over it.
        painter.setClipRect(contentsRect());
        if (m_grey)
            painter.fillRect(contentsRect(), QColor(192, 192, 192));
        m_dialog->paintPreview(painter);
    }

private:
    CDlgQuery* m_dialog;
};

const QStringList& CDlgQuery::NationEntries()
{
    static const QStringList entries = {
        "汉", "蒙", "回", "藏", "维", "苗", "彝", "壮", "布依", "朝鲜", "满", "侗", "瑶", "白",
        "土家 ", "哈尼", "哈萨克", "傣", "黎", "傈", "佤", "畲", "高山", "拉祜", "水", "东乡",
        "纳西", "景颇", "柯尔克孜", "土", "达斡尔", "仫佬", "羌", "布朗", "撒拉", "毛难", "仡佬",
        "锡伯", "阿昌", "普尔", "塔吉克", "怒", "乌孜别克", "俄罗斯", "鄂温克", "崩龙", "保安",
        "裕固", "京", "塔塔尔", "独龙", "鄂伦春", "赫哲", "门巴", "珞巴", "基诺"};
    return entries;
}

CDlgQuery::CDlgQuery(QWidget* parent, QPrinter* printer) : QDialog(parent), m_sharedPrinter(printer)
{
    setWindowTitle(QStringLiteral("身份证查询"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("宋体"));
    f.setPointSize(9);
    // Must come before buildControls, which measures this font to size and place the controls.
    setFont(f);
    buildControls();
}

// Covers a dialog destroyed without having been closed. After done() the flag is false, so the
// database is not closed a second time.
CDlgQuery::~CDlgQuery()
{
    if (m_bDbOpen)
        CloseDatabase();
}

QWidget* CDlgQuery::GetDlgItem(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDlgQuery::buildControls()
{
    // Dialog units to pixels from the dialog font, as the classic templates measure them.
    const QFontMetrics fm(font());
    // A horizontal dialog unit is a quarter of the average character width and a vertical one an
    // eighth of the font height. With a font 6 wide and 13 high the factors are 1.5 and 1.625, so
    // the 428 by 269 dialog becomes 642 by 437 pixels. The lower bounds keep both factors at 1 or
    // more.
    const double bx = std::max(4, fm.averageCharWidth()) / 4.0;
    const double by = std::max(8, fm.height()) / 8.0;
    auto place = [&](QWidget* w, int x, int y, int cx, int cy, int id = 0) {
        w->setGeometry(qRound(x * bx), qRound(y * by), qRound(cx * bx), qRound(cy * by));
        // Id 0 marks a frame or label: it gets no object name and GetDlgItem cannot find it.
        if (id) {
            w->setObjectName(QString::number(id));
            m_controls[id] = w;
        }
        return w;
    };
    setFixedSize(qRound(428 * bx), qRound(269 * by));

    // Frames first, so the controls inside them stay on top.
    place(new QGroupBox(QStringLiteral("请输入查询条件/修改数据内容"), this), 184, 124, 235, 138);
    place(new QGroupBox(this), 356, 210, 55, 20);
    place(new QGroupBox(this), 184, 231, 235, 31);

    m_listRecords = new CListCtrl(this);
    place(m_listRecords, 4, 1, 414, 119, IDC_LIST);
    // The filter is needed on both objects: mouse and tooltip events arrive at the viewport, focus
    // changes at the list itself. Mouse tracking delivers moves without a pressed button, which
    // the row tip depends on.
    m_listRecords->viewport()->installEventFilter(this);
    m_listRecords->installEventFilter(this);
    m_listRecords->viewport()->setMouseTracking(true);
    connect(m_listRecords->horizontalHeader(), &QHeaderView::sectionClicked, this, [] {
        // Header clicks do nothing: the list keeps the order the records came in.
    });

    auto label = [&](const QString& text, int x, int y, int cx, int cy) {
        place(new QLabel(text, this), x, y, cx, cy);
    };
    auto lineEdit = [&](int x, int y, int cx, int cy, int id, bool right) {
        auto* e = new QLineEdit(this);
        if (right)
            e->setAlignment(Qt::AlignRight);
        place(e, x, y, cx, cy, id);
        return e;
    };
    label(QStringLiteral("姓名"), 197, 141, 19, 10);
    m_editName = lineEdit(218, 140, 69, 12, IDC_NAME, false);
    label(QStringLiteral("民族"), 309, 140, 18, 11);
    m_comboNation = new QComboBox(this);
    m_comboNation->setEditable(true);
    // The operator may type a nation that is not listed; it is taken as text but does not become a
    // new entry of the drop-down.
    m_comboNation->setInsertPolicy(QComboBox::NoInsert);
    m_comboNation->addItems(NationEntries());
    place(m_comboNation, 330, 139, 44, 12, IDC_NATION);
    label(QStringLiteral("出生"), 197, 163, 17, 9);
    m_editYear = lineEdit(218, 161, 35, 12, IDC_YEAR, true);
    label(QStringLiteral("年"), 257, 162, 8, 8);
    m_editMonth = lineEdit(269, 161, 24, 12, IDC_MONTH, true);
    label(QStringLiteral("月"), 296, 162, 8, 8);
    m_editDay = lineEdit(307, 161, 22, 12, IDC_DAY, true);
    label(QStringLiteral("日"), 332, 162, 8, 8);
    label(QStringLiteral("性别"), 361, 162, 17, 9);
    m_comboSex = new QComboBox(this);
    m_comboSex->setEditable(true);
    m_comboSex->setInsertPolicy(QComboBox::NoInsert);
    m_comboSex->addItems({QStringLiteral("男"), QStringLiteral("女")});
    place(m_comboSex, 380, 160, 25, 12, IDC_SEX);
    label(QStringLiteral("住址"), 197, 185, 19, 10);
    m_editAddress = new QPlainTextEdit(this);
    m_editAddress->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the next control instead of putting a tab character into the address.
    m_editAddress->setTabChangesFocus(true);
    place(m_editAddress, 218, 181, 193, 29, IDC_ADDRESS);
    label(QStringLiteral("编号"), 197, 220, 20, 12);
    m_editNumber = lineEdit(218, 216, 125, 12, IDC_NUMBER, false);
    m_checkFuzzy = new QCheckBox(QStringLiteral("模糊查询"), this);
    m_checkFuzzy->setLayoutDirection(Qt::RightToLeft); // the text left of the box
    place(m_checkFuzzy, 361, 216, 44, 11, IDC_FUZZY);

    auto button = [&](const QString& text, int x, int id, void (CDlgQuery::*handler)()) {
        auto* b = new QPushButton(text, this);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press whichever of them has the focus. Turning that off leaves Enter to the query
        // button, made the default below.
        b->setAutoDefault(false);
        place(b, x, 243, 32, 14, id);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    QPushButton* query = button(QStringLiteral("查询"), 190, IDC_QUERY, &CDlgQuery::OnQuery);
    query->setDefault(true);
    button(QStringLiteral("更新"), 228, IDC_UPDATE, &CDlgQuery::OnUpdateRecord);
    button(QStringLiteral("删除"), 266, IDC_DELETE, &CDlgQuery::OnDeleteRecord);
    button(QStringLiteral("打印"), 304, IDC_PRINT, &CDlgQuery::OnPrint);
    button(QStringLiteral("复位"), 342, IDC_RESET, &CDlgQuery::OnReset);
    button(QStringLiteral("关闭"), 380, IDC_CLOSE, &CDlgQuery::OnCloseButton);
    // The clicked signal comes from the operator and not from setChecked, so UpdateData(false) can
    // set the box without running OnFuzzy again.
    connect(m_checkFuzzy, &QCheckBox::clicked, this, &CDlgQuery::OnFuzzy);

    m_previewBox = new PreviewBox(this, this);
    place(m_previewBox, 6, 128, 174, 133, IDC_PREVIEW);
}

// With save true the controls are copied into m_fields, with false m_fields into the controls. All
// the text exchanges share one CDataExchange; if it reports a failure the result is false and the
// fuzzy flag is not copied in either direction.
bool CDlgQuery::UpdateData(bool save)
{
    PersonCard& card = m_fields.card;
    QueryDate& birth = m_fields.birth;
    CDataExchange dx(save);
    dx.TextRefusingPastLimit(m_editAddress, card.address, kAddressLimit);
    dx.Unsigned(m_editDay, birth.day);
    dx.Unsigned(m_editMonth, birth.month);
    dx.Text(m_editName, card.name, kNameLimit);
    dx.Text(m_editNumber, card.number, kNumberLimit);
    dx.Unsigned(m_editYear, birth.year);
    dx.Combo(m_comboSex, card.sex);
    dx.Combo(m_comboNation, card.nation, kNationLimit);
    if (dx.Failed())
        return false;
    if (save)
        m_fields.fuzzy = m_checkFuzzy->isChecked();
    else
        m_checkFuzzy->setChecked(m_fields.fuzzy);
    return true;
}

void CDlgQuery::showEvent(QShowEvent* event)
{
    // A dialog can receive more than one show event, for example after being hidden; the flag
    // keeps the columns and records from being added again.
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

bool CDlgQuery::OnInitDialog()
{
    UpdateData(false);
    m_listRecords->SetExtendedStyle(m_listRecords->GetExtendedStyle() | LVS_EX_GRIDLINES |
                                    LVS_EX_FULLROWSELECT);
    // The columns are made before the database is opened, so the headings are there even when
    // opening fails, and FillList has columns to put its cells in.
    for (int i = 0; i < 8; ++i)
        m_listRecords->InsertColumn(i, QString::fromUtf8(kColumnNames[i]), LVCFMT_LEFT, kColumnWidths[i]);
    // When this fails the dialog still opens with an empty list, and the query and reset buttons
    // report the failure again. An empty table is no failure: FillList returns false and nothing
    // is said.
    m_bDbOpen = OpenDatabase();
    if (!m_bDbOpen) {
        AfxMessageBox(kMsgOpenFailed, MB_ICONWARNING);
        return true;
    }
    try {
        FillList(m_pRecordset.get(), kColumnNames, 8);
    } catch (const CDaoException& e) {
        reportEngineError(e.what());
    }
    // Reached only with an open database. While this flag is false, clicks prepare no tip text and
    // mouse moves show none.
    if (!m_bToolTipCreated) {
        // The summary shows at once, in blue, one line per field (see eventFilter).
        m_bToolTipCreated = true;
    }
    return true;
}

// Opens database, table and recordset in that order, each built on the one before. If a step
// fails, what the earlier steps opened is closed in reverse order and all three pointers end up
// null. Engine errors go to the log alone; telling the operator is left to the callers. It expects
// no database to be open, which is why OnReset closes first.
bool CDlgQuery::OpenDatabase()
{
    const std::optional<ProgramLayout> layout = ProgramLayout::OfProgram();
    if (!layout)
        return false;
    const std::string path = layout->DatabaseFile();
    m_pDatabase = std::make_unique<CDaoDatabase>();
    try {
        m_pDatabase->Open(path, false, false, {});
    } catch (const CDaoException& e) {
        qCInfo(lcEngine) << "query: open database" << e.m_nErrorCode << e.Description();
        m_pDatabase.reset();
        return false;
    }
    m_pTableDef = std::make_unique<CDaoTableDef>(m_pDatabase.get());
    try {
        m_pTableDef->Open(kPersonTable);
    } catch (const CDaoException& e) {
        qCInfo(lcEngine) << "query: open table" << e.m_nErrorCode << e.Description();
        m_pTableDef.reset();
        m_pDatabase->Close();
        m_pDatabase.reset();
        return false;
    }
    m_pRecordset = std::make_unique<CDaoRecordset>(m_pDatabase.get());
    try {
        // A dynaset can be edited, which the update and delete buttons need: they work on this
        // same recordset and not on a separate one.
        m_pRecordset->Open(m_pTableDef.get(), dbOpenDynaset, dbInconsistent);
    } catch (const CDaoException& e) {
        qCInfo(lcEngine) << "query: open records" << e.m_nErrorCode << e.Description();
        m_pRecordset.reset();
        m_pTableDef->Close();
        m_pTableDef.reset();
        m_pDatabase->Close();
        m_pDatabase.reset();
        return false;
    }
    return true;
}

// Closes the dependent objects first: records, then table, then database. The pointers are null
// afterwards, so a repeated call does nothing. m_bDbOpen is not touched here; callers that go on
// using the dialog must set it themselves.
bool CDlgQuery::CloseDatabase()
{
    if (m_pRecordset)
        m_pRecordset->Close();
    if (m_pTableDef)
        m_pTableDef->Close();
    if (m_pDatabase)
        m_pDatabase->Close();
    m_pRecordset.reset();
    m_pTableDef.reset();
    m_pDatabase.reset();
    return true;
}

// Appends the records to the list without clearing it, so callers that refill it delete the old
// rows first. A null or empty recordset gives false and adds nothing. Engine errors leave as
// CDaoException, with the rows added so far still in the list.
bool CDlgQuery::FillList(CDaoRecordset* rs, const char* const* names, int count)
{
    if (!rs)
        return false;
    if (rs->IsBOF() && rs->IsEOF())
        return false;
    // A DAO dynaset counts the records it has visited, so the count is complete only after going
    // to the last one. The loop below relies on that count and does not test for the end.
    rs->MoveLast();
    const long n = rs->GetRecordCount();
    rs->MoveFirst();
    // Rows are collected without redrawing and shown together at the end.
    struct Redraw {
        // Being a destructor, this turns drawing back on at each way out, including the early
        // returns and an exception raised while reading a record. Without it the list could stay
        // frozen.
        CListCtrl* list;
        ~Redraw() { list->SetRedraw(true); }
    } redraw{m_listRecords};
    m_listRecords->SetRedraw(false);
    // Columns looked up once; each row read in one pass and handed to the list as UTF-8.
    std::vector<int> columns(static_cast<size_t>(std::max(count, 0)));
    for (int j = 0; j < count; ++j)
        columns[static_cast<size_t>(j)] = rs->FindFieldIndex(names[j]);
    std::vector<CDaoFieldView> fields;
    // Holds the texts of one row end to end, while ends[j] is the offset just past cell j. Cells
    // of 1, 2 and 0 bytes give a text of 3 bytes and ends of 1, 3 and 3, so the third cell is an
    // empty view. The buffers are reused from row to row.
    std::string texts;
    std::vector<size_t> ends(columns.size());
    std::vector<std::string_view> cells(columns.size());
    for (long i = 0; i < n; ++i) {
        rs->GetFieldViews(fields);
        texts.clear();
        int done = 0;
        bool ok = true;
        // Cuts the views once the row's text is complete, because appending can move the string's
        // memory and would leave earlier views dangling. Only the first `done` cells are used, so
        // a row that stopped early is shown with the cells it has, and one with none is not added.
        auto addRow = [&] {
            size_t from = 0;
            for (int j = 0; j < done; ++j) {
                cells[static_cast<size_t>(j)] = std::string_view(texts).substr(from, ends[static_cast<size_t>(j)] - from);
                from = ends[static_cast<size_t>(j)];
            }
            if (done > 0)
                m_listRecords->InsertItemUtf8(static_cast<int>(i), cells.data(), done);
        };
        for (int j = 0; j < count; ++j) {
            const int column = columns[static_cast<size_t>(j)];
            // A missing field shows up at the first record. If it is names[3], that record is
            // added with its first three cells and filling ends there.
            if (column < 0) {
                addRow();
                rs->GetFieldValue(names[j]); // raises: no such field
                return false;
            }
            // On failure neither ends[j] nor done moves on, so anything appended for this cell
            // stays out of the row. The cells before it are still shown, and then filling stops.
            if (!AppendListText(fields[static_cast<size_t>(column)], texts)) {
                ok = false;
                break;
            }
            ends[static_cast<size_t>(j)] = texts.size();
            ++done;
        }
        addRow();
        if (!ok)
            return false;
        rs->MoveNext();
    }
    return true;
}

// Changes m_fields alone: the controls follow at the next UpdateData(false). The fuzzy flag is
// kept, so callers that want it changed do so themselves.
void CDlgQuery::clearFields()
{
    m_fields.card = PersonCard();
    m_fields.birth = QueryDate();
}

void CDlgQuery::reportEngineError(const std::string& engineText)
{
    AfxMessageBox(QString::fromStdString(engineText), MB_ICONERROR);
}

// Reads the texts shown in the list and not the recordset, so the current record does not move and
// several rows can be read in turn for printing. The column numbers follow kColumnNames.
PersonCard CDlgQuery::cardOfRow(int row) const
{
    PersonCard card;
    card.name = m_listRecords->GetItemText(row, 1);
    card.sex = m_listRecords->GetItemText(row, 2);
    card.nation = m_listRecords->GetItemText(row, 3);
    card.birthText = m_listRecords->GetItemText(row, 4);
    card.address = m_listRecords->GetItemText(row, 5);
    card.number = m_listRecords->GetItemText(row, 6);
    return card;
}

void CDlgQuery::OnQuery()
{
    // Without an open database there is nothing to search; say so and change nothing.
    if (!m_bDbOpen || !m_pRecordset) {
        AfxMessageBox(kMsgOpenFailed);
        return;
    }
    UpdateData(true);
    // The plan is made before the list or the recordset is touched, so a refused query leaves the
    // previous results in place.
    QueryPlan plan = BuildQuery(m_fields);
    if (plan.refusal != QueryRefusal::None) {
        AfxMessageBox(RefusalText(plan.refusal));
        QLineEdit* focus = nullptr;
        // A day without a month sends the operator to the month, the field that has to be filled
        // in. Refusals named in neither branch leave the focus where it was.
        if (plan.refusal == QueryRefusal::BadMonth || plan.refusal == QueryRefusal::DayWithoutMonth)
            focus = m_editMonth;
        else if (plan.refusal == QueryRefusal::BadYear || plan.refusal == QueryRefusal::BadDate)
            focus = m_editYear;
        if (focus) {
            focus->setFocus(Qt::OtherFocusReason);
            focus->selectAll();
        }
        return;
    }
    // Tested here because the conditions are moved away below. A query without conditions lists
    // the whole table and leaves the preview alone.
    if (!plan.conditions.empty())
        ClearPreview();
    m_listRecords->DeleteAllItems();
    try {
        // The same recordset object is reopened on the new selection, so a later update or delete
        // searches for its key among the records found here. The list is already empty by now and
        // stays so if reopening fails.
        m_pRecordset->Close();
        m_pRecordset->Open(dbOpenDynaset, CDaoSelect{kPersonTable, std::move(plan.conditions)}, 0);
        FillList(m_pRecordset.get(), kColumnNames, 8);
    } catch (const CDaoException& e) {
        reportEngineError(e.what());
        return;
    }
    UpdateData(false);
}

void CDlgQuery::OnReset()
{
    ClearPreview();
    m_strImagePath.clear();
    m_listRecords->DeleteAllItems();
    if (m_bDbOpen)
        CloseDatabase();
    // Opening afresh returns from the last query's selection to the whole table. If it fails, the
    // method ends before the input fields are cleared, so what the operator typed remains.
    m_bDbOpen = OpenDatabase();
    if (!m_bDbOpen) {
        AfxMessageBox(kMsgOpenFailed);
        return;
    }
    try {
        FillList(m_pRecordset.get(), kColumnNames, 8);
    } catch (const CDaoException& e) {
        reportEngineError(e.what());
    }
    clearFields();
    // Needed separately, because clearFields leaves this flag as it is.
    m_fields.fuzzy = false;
    UpdateData(false);
}

// Emptying the path is what stops the image from being painted; the decoded image stays in
// m_preview until the next load or until the dialog closes. The update() call merely schedules the
// repaint, so the path is already empty when that happens.
void CDlgQuery::ClearPreview()
{
    m_previewBox->m_grey = true;
    m_previewBox->update();
    m_strImagePath.clear();
}

// Called from PreviewBox::paintEvent with the painter clipped to the inside of the frame. Without
// a path or a loaded image it draws nothing and the box keeps its background.
void CDlgQuery::paintPreview(QPainter& painter)
{
    if (m_strImagePath.isEmpty() || m_preview.IsEmpty() || !m_preview.Header())
        return;
    const QRect r = m_previewBox->contentsRect();
    CPainterDC dc(&painter);
    // QRect::right() is the last pixel inside, whereas a RECT's right edge lies one past it. A box
    // starting at 1 and 172 wide has right() 172 and needs 173 here; the bottom edge works alike.
    const RECT dest{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    // A bitmap header may give a negative height to say that its rows run from the top down; the
    // sign is dropped because a size is wanted here: -540 becomes 540.
    const RECT source{0, 0, m_preview.Header()->biWidth, std::abs(m_preview.Header()->biHeight)};
    PaintDib(&dc, m_preview.ImageBlock(), dest, m_preview.Header(), source, m_preview.Palette());
}

// Loads the image named by the first selected row and returns its path, which OnClickList stores
// as m_strImagePath. Cases where the row names no usable file clear the preview and return an
// empty path.
QString CDlgQuery::ShowRowImage()
{
    const std::optional<ProgramLayout> layout = ProgramLayout::OfProgram();
    if (!layout)
        return {};
    const std::vector<int> selected = m_listRecords->GetSelectedItems();
    if (selected.empty())
        return {};
    const QString name = m_listRecords->GetItemText(selected.front(), 7);
    if (name.isEmpty()) {
        ClearPreview();
        return {};
    }
    // A name from the database is only ever a file inside the archive.
    if (!IsPlainArchiveName(name)) {
        ClearPreview();
        return {};
    }
    const QString path = QFile::decodeName(layout->ArchiveFolder().c_str()) + QLatin1Char('/') + name;
    // The length is checked on the encoded bytes, since one Chinese character can take several.
    // Refusing a path exactly as long as the buffer leaves room for the terminating NUL.
    const QByteArray local = QFile::encodeName(path);
    if (local.size() >= kPathBufferSize) {
        ClearPreview();
        return {};
    }
    // Released before loading, so the previous row's image is not kept under the new row's path.
    m_preview.Free();
    if (m_preview.Load(local.constData(), false, false)) {
        m_strImagePath = path;
        m_previewBox->update();
    }
    return path;
}

// Prepares the text without showing it; eventFilter shows it at the next mouse move or tooltip
// event over the list.
void CDlgQuery::SetRowTip()
{
    const std::vector<int> selected = m_listRecords->GetSelectedItems();
    if (selected.empty())
        return;
    m_strTip = RowTipText(cardOfRow(selected.front()));
}

// One selected row fills the input fields, replacing whatever was typed there, so that it can be
// edited and written back. None or several rows clear them, as update and delete act on exactly
// one.
void CDlgQuery::OnClickList()
{
    const std::vector<int> selected = m_listRecords->GetSelectedItems();
    if (selected.size() == 1) {
        if (m_bToolTipCreated)
            SetRowTip();
        m_strImagePath = ShowRowImage();
        m_fields.card = cardOfRow(selected.front());
        m_fields.birth = ParseListedDate(m_fields.card.birthText);
    } else {
        ClearPreview();
        clearFields();
    }
    UpdateData(false);
}

// Emptying the text, and not just hiding the tip, keeps later mouse moves from bringing it back
// until a row is clicked again.
void CDlgQuery::OnKillFocusList()
{
    if (m_bToolTipCreated) {
        m_strTip.clear();
        QToolTip::hideText();
    }
}

// On true the recordset stands on the selected row's record, which is where the edit or delete
// that follows takes effect. A record that is no longer found gives false without a message; other
// database errors are shown.
bool CDlgQuery::goToSelectedRecord(int& row)
{
    qlonglong key = 0;
    if (!selectedRecord(row, key))
        return false;
    const DbResult found = FindPersonRow(*m_pRecordset, key);
    if (!found.Ok() && found.error != DbError::NotFound)
        reportEngineError(found.detail);
    return found.Ok();
}

// Identifies the record by the key in column 0 and not by its place in the list, which changes
// with queries and deletions. A key that is not a number gives false, although row has been set by
// then.
bool CDlgQuery::selectedRecord(int& row, qlonglong& key) const
{
    const std::vector<int> selected = m_listRecords->GetSelectedItems();
    if (selected.size() != 1)
        return false;
    row = selected.front();
    bool keyOk = false;
    key = m_listRecords->GetItemText(row, 0).toLongLong(&keyOk);
    return keyOk && m_bDbOpen && m_pRecordset;
}

void CDlgQuery::OnUpdateRecord()
{
    UpdateData(true);
    int row = -1;
    if (!goToSelectedRecord(row))
        return;
    // A reference, so the trimmed texts are both what is written to the record and what goes into
    // the list row below.
    PersonCard& card = m_fields.card;
    TrimCardTexts(card);
    // A date that cannot be stored is said and left as it was; the other fields are still written.
    const EditedBirth birth = CheckEditedBirth(m_fields.birth);
    const DbResult edited = EditPersonRow(*m_pRecordset, card, birth == EditedBirth::Ok ? &m_fields.birth : nullptr);
    if (!edited.Ok()) {
        reportEngineError(edited.detail);
        return;
    }
    // Said before the commit, so the operator hears about the date even if the commit then fails.
    if (birth == EditedBirth::YearOutOfRange)
        AfxMessageBox(kMsgYearRange, MB_ICONWARNING);
    else if (birth == EditedBirth::NotADate)
        AfxMessageBox(kMsgBadDate, MB_ICONWARNING);
    const DbResult committed = CommitPersonRow(*m_pRecordset);
    if (!committed.Ok()) {
        AfxMessageBox(RowUpdateFailedText(committed), MB_ICONERROR);
        return; // the list row keeps its old texts
    }
    // The row is changed by hand after the commit instead of running the query again, so it stays
    // in the list even if it no longer meets the conditions. The key and image columns keep their
    // texts.
    m_listRecords->SetItemText(row, 1, card.name);
    m_listRecords->SetItemText(row, 2, card.sex);
    m_listRecords->SetItemText(row, 3, card.nation);
    // The date cell changes only if the date was written, so it does not show a rejected one.
    if (birth == EditedBirth::Ok)
        m_listRecords->SetItemText(row, 4,
                                   ListedDateText(static_cast<int>(m_fields.birth.year), static_cast<int>(m_fields.birth.month),
                                                  static_cast<int>(m_fields.birth.day)));
    m_listRecords->SetItemText(row, 5, card.address);
    m_listRecords->SetItemText(row, 6, card.number);
}

void CDlgQuery::OnDeleteRecord()
{
    int row = -1;
    // The record is looked up before the question is asked, so no confirmation is requested for
    // one that cannot be found.
    if (!goToSelectedRecord(row))
        return;
    // A delete cannot be undone: it is asked first, and Enter answers no.
    const QString question = QStringLiteral("确实要删除这条记录吗？\n\n姓名：%1\n编号：%2")
                                 .arg(m_listRecords->GetItemText(row, 1), m_listRecords->GetItemText(row, 6));
    if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // Deletes the record goToSelectedRecord moved to, so nothing in between may move the
    // recordset.
    const DbResult deleted = DeletePersonRow(*m_pRecordset);
    if (!deleted.Ok()) {
        AfxMessageBox(RowDeleteFailedText(deleted), MB_ICONERROR);
        return; // the row stays in the list
    }
    m_listRecords->DeleteItem(row);
    ClearPreview();
    clearFields();
    UpdateData(false);
}

// The flag is flipped in m_fields instead of being read from the box. This works because
// UpdateData keeps the two equal, and the last call writes the flag back together with the emptied
// fields.
void CDlgQuery::OnFuzzy()
{
    ClearPreview();
    clearFields();
    m_fields.fuzzy = !m_fields.fuzzy;
    UpdateData(false);
}

void CDlgQuery::OnCloseButton()
{
    // Calls the base class directly, because this class's own accept() does nothing. If a field
    // cannot be taken over, the dialog stays open.
    if (UpdateData(true))
        QDialog::accept();
}

// Prints the selected rows from their list texts, with the image name from column 7; with nothing
// selected, m_print receives an empty vector. Without a shared printer one is created at first use
// and kept for later prints from this dialog.
void CDlgQuery::OnPrint()
{
    std::vector<QueryPrintRow> rows;
    for (int r : m_listRecords->GetSelectedItems())
        rows.push_back({cardOfRow(r), m_listRecords->GetItemText(r, 7)});
    QPrinter* printer = m_sharedPrinter;
    if (!printer) {
        if (!m_ownPrinter)
            m_ownPrinter = std::make_unique<QPrinter>();
        printer = m_ownPrinter.get();
    }
    m_print(rows, *printer, this);
}

void CDlgQuery::accept()
{
    // The OK command never closes the dialog; Enter runs the default button "查询" instead.
}

// Reached by Esc and by the title bar's close button. The base class goes on to done(), which
// closes the database.
void CDlgQuery::reject()
{
    m_preview.Free();
    QDialog::reject();
}

// Both ways of closing, QDialog::accept() and reject(), end here. Clearing m_bDbOpen tells the
// destructor that there is nothing left to close.
void CDlgQuery::done(int result)
{
    QDialog::done(result);
    m_preview.Free();
    if (m_bDbOpen) {
        CloseDatabase();
        m_bDbOpen = false;
    }
}

bool CDlgQuery::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_listRecords->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonRelease:
            // After the list has settled its selection: a click on a selected row only narrows
            // the selection on release.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                QMetaObject::invokeMethod(this, &CDlgQuery::OnClickList, Qt::QueuedConnection);
            break;
        case QEvent::MouseMove:
        case QEvent::ToolTip:
            if (m_bToolTipCreated && !m_strTip.isEmpty()) {
                const QPoint global = event->type() == QEvent::ToolTip
                                          ? static_cast<QHelpEvent*>(event)->globalPos()
                                          : static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
                // Escaping comes first: done after the line breaks are inserted, it would turn the
                // break tags themselves into visible text.
                QString html = m_strTip.toHtmlEscaped();
                html.replace(u'\n', QStringLiteral("<br>"));
                QToolTip::showText(global,
                                   QStringLiteral("<div style='color:#0000ff; white-space:pre; max-width:1000px'>") +
                                       html + QStringLiteral("</div>"),
                                   m_listRecords->viewport());
                // A tooltip event is finished here, so the default handling does not follow it; a
                // mouse move is passed on, because the list still needs it.
                return event->type() == QEvent::ToolTip;
            }
            break;
        // The tip is hidden but its text kept, so it shows again when the mouse returns to the
        // list.
        case QEvent::Leave:
            QToolTip::hideText();
            break;
        default:
            break;
        }
    } else if (watched == m_listRecords && event->type() == QEvent::FocusOut) {
        OnKillFocusList();
    }
    return QDialog::eventFilter(watched, event);
}
