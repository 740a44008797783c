/*
 * Shows the entries of modEmulationCalls::SendList() in a table and edits their repeat settings
 * through the boxes below it. The row number is the only link between the two: row n stands for
 * entry n, and each row's buttons carry that number. A change to the entries therefore has to be
 * followed by refresh(), which refills the rows. refreshRunning() is the lighter update, touching
 * only the Repeat captions and the Sent counts; it runs after a refill, after a Repeat click and
 * on a 250 ms timer.
 */
#include "windows/frmSendList.h"

#include "windows/frmMain.h"
#include "windows/modEmulationWindowCalls.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/Twips.h"

#include "serial/modEmulationCalls.h"
#include "serial/modGlobalVars.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

using Controls::caption;
using Controls::pushButton;
using Twips::place;

namespace {

// In twips. The table ends at 120 + 10290 = 10410, leaving the same margin of 120 on the right as
// on the left.
constexpr double ClientWidth = 10530;
constexpr double ClientHeight = 4335;
constexpr double Cascade = 1200;

// The values are the table's column indexes, and Columns, being last, is their count. The header
// labels and the texts array in refresh() follow this order, so a new column has to be added in
// all three places.
enum Column { Name, Bytes, Every, Times, OnOpen, Sent, SendButton, RepeatButton, Columns };

} // namespace

frmSendList::frmSendList() {
    setWindowTitle(QStringLiteral("Send List"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setFont(Fonts::arial(8.25));
    Forms::setFixedClientSize(*this, ClientWidth, ClientHeight);

    m_grdSendList = new QTableWidget(0, Columns, this);
    m_grdSendList->setObjectName(QStringLiteral("grdSendList"));
    m_grdSendList->setHorizontalHeaderLabels({QStringLiteral("Name"),
                                              QStringLiteral("Bytes"),
                                              QStringLiteral("Every ms"),
                                              QStringLiteral("Times"),
                                              QStringLiteral("On open"),
                                              QStringLiteral("Sent"),
                                              {},
                                              {}});
    m_grdSendList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grdSendList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells can't be edited in place; changes go through the boxes below, which write to the entry
    // itself and not just to the table.
    m_grdSendList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grdSendList->verticalHeader()->hide();
    // The widths add up to 10050 of the table's 10290. A wider sum would bring in a horizontal
    // scroll bar.
    for (const auto& [column, width] : {std::pair{Name, 1500},
                                        {Bytes, 3300},
                                        {Every, 900},
                                        {Times, 750},
                                        {OnOpen, 750},
                                        {Sent, 900},
                                        {SendButton, 900},
                                        {RepeatButton, 1050}})
        m_grdSendList->setColumnWidth(column, Twips::toPixels(width));
    Controls::nameScrollingBox(m_grdSendList, QStringLiteral("Send list"));
    place(m_grdSendList, 120, 120, 10290, 2895);
    connect(m_grdSendList, &QTableWidget::itemSelectionChanged, this, [this] { showSelected(); });

    caption(this, "lblEntryName", QStringLiteral("Name:"), 120, 3225, 600);
    m_txtEntryName = new QLineEdit(this);
    m_txtEntryName->setObjectName(QStringLiteral("txtEntryName"));
    m_txtEntryName->setAccessibleName(QStringLiteral("Name of the new entry"));
    place(m_txtEntryName, 780, 3180, 2175, 315);
    PushButton* add = pushButton(this, "cmdAddSendString", QStringLiteral("Add Send &String"));
    add->setToolTip(QStringLiteral("Adds the main window's send string to the list"));
    place(add, 3060, 3165, 1575, 345);

    caption(this, "lblEvery", QStringLiteral("Repeat every (ms):"), 4740, 3225, 1440);
    m_txtEvery = new QSpinBox(this);
    m_txtEvery->setObjectName(QStringLiteral("txtEvery"));
    m_txtEvery->setAccessibleName(QStringLiteral("Repeat period in milliseconds, 0 for none"));
    // The upper limit is one day: 24 * 60 * 60 * 1000 ms.
    m_txtEvery->setRange(0, 86400000);
    place(m_txtEvery, 6240, 3180, 1095, 315);
    caption(this, "lblTimes", QStringLiteral("Times:"), 7395, 3225, 600);
    m_txtTimes = new QSpinBox(this);
    m_txtTimes->setObjectName(QStringLiteral("txtTimes"));
    m_txtTimes->setAccessibleName(QStringLiteral("Repeats in all, 0 until stopped"));
    m_txtTimes->setRange(0, 1000000000);
    // Qt shows this text in place of the minimum value, so it stands for 0.
    m_txtTimes->setSpecialValueText(QStringLiteral("until stopped"));
    place(m_txtTimes, 8055, 3180, 1275, 315);
    m_chkOnOpen = new QCheckBox(QStringLiteral("On &open"), this);
    m_chkOnOpen->setObjectName(QStringLiteral("chkOnOpen"));
    m_chkOnOpen->setToolTip(QStringLiteral("Starts the repeat when the ports open"));
    place(m_chkOnOpen, 9420, 3180, 990, 315);

    // These four share a top and a size and differ only in their left edge. The last ends at 9075
    // + 1335 = 10410, in line with the table.
    const struct {
        const char* name;
        const char* text;
        double left;
    } rows[] = {{"cmdApplyRepeat", "&Apply Repeat", 120},
                {"cmdRemoveEntry", "Re&move", 1560},
                {"cmdLoadList", "&Load...", 7635},
                {"cmdSaveList", "Sa&ve...", 9075}};
    for (const auto& row : rows)
        place(pushButton(this, row.name, QString::fromLatin1(row.text)), row.left, 3765, 1335, 345);

    // The buttons made in the loop are looked up by name, so these connections have to come after
    // it.
    connect(add, &QPushButton::clicked, this, [this] { addSendString(); });
    connect(button(QStringLiteral("cmdApplyRepeat")), &QPushButton::clicked, this,
            [this] { applyRepeat(); });
    connect(button(QStringLiteral("cmdRemoveEntry")), &QPushButton::clicked, this,
            [this] { removeEntry(); });
    connect(button(QStringLiteral("cmdLoadList")), &QPushButton::clicked, this,
            [this] { modEmulationWindowCalls::LoadSendList(*this); });
    connect(button(QStringLiteral("cmdSaveList")), &QPushButton::clicked, this,
            [this] { modEmulationWindowCalls::SaveSendList(*this); });

    // Fills the table with the entries the list already holds when the window is made.
    refresh();
    auto* tmrRunning = new QTimer(this);
    tmrRunning->setInterval(250);
    // The timer calls the light update because a full refresh() would replace the row buttons four
    // times a second, possibly between a press and its release.
    connect(tmrRunning, &QTimer::timeout, this, [this] { refreshRunning(); });
    tmrRunning->start();
    Forms::cascade(*this, Forms::existing<frmMain>(), Cascade);
}

// Makes the table match the list. Surplus rows are dropped, and the rows that stay get new cells
// and buttons, which the table owns and which replace the old ones.
void frmSendList::refresh() {
    const std::vector<SendEntry>& entries = modEmulationCalls::SendList();
    m_grdSendList->setRowCount(int(entries.size()));
    for (int row = 0; row < int(entries.size()); ++row) {
        const SendEntry& entry = entries[std::size_t(row)];
        // Indexed by column, from Name to Sent. A period or count of 0 shows as a dash: an entry
        // with period 250, count 0 and no start on open reads 250, -, no. Sent stays empty here
        // and is filled by refreshRunning().
        const QString texts[] = {entry.name,
                                 entry.bytes,
                                 entry.repeatMs > 0 ? QString::number(entry.repeatMs) : "-",
                                 entry.times > 0 ? QString::number(entry.times) : "-",
                                 entry.onOpen ? QStringLiteral("yes") : QStringLiteral("no"),
                                 {}};
        for (int column = Name; column <= Sent; ++column)
            m_grdSendList->setItem(row, column, new QTableWidgetItem(texts[column]));
        PushButton* send = pushButton(m_grdSendList, "cmdSendEntry", QStringLiteral("Send"));
        send->setAccessibleName(QStringLiteral("Send %1").arg(entry.name));
        // The row is captured by value, so the button acts on whatever entry has that index when
        // it is clicked.
        connect(send, &QPushButton::clicked, this, [row] { modEmulationCalls::SendEntryNow(row); });
        m_grdSendList->setCellWidget(row, SendButton, send);
        PushButton* repeat = pushButton(m_grdSendList, "cmdRepeatEntry", QStringLiteral("Repeat"));
        repeat->setAccessibleName(QStringLiteral("Repeat %1").arg(entry.name));
        // An entry without a period can't be repeated; applying one refills the table and enables
        // the button.
        repeat->setEnabled(entry.repeatMs > 0);
        connect(repeat, &QPushButton::clicked, this, [this, row] { repeatClicked(row); });
        m_grdSendList->setCellWidget(row, RepeatButton, repeat);
    }
    // The new buttons all say Repeat and the Sent cells are blank, even for a repeat under way,
    // until this call puts them right.
    refreshRunning();
}

void frmSendList::refreshRunning() {
    for (int row = 0; row < m_grdSendList->rowCount(); ++row) {
        const std::shared_ptr<SendJob> job = modEmulationCalls::RepeatOf(row);
        // The caption says Stop only while the job is running and the port is open.
        const bool running =
            job && job->running && modGlobalVars::MSComm1 && modGlobalVars::MSComm1->PortOpen();
        if (auto* repeat = qobject_cast<QPushButton*>(m_grdSendList->cellWidget(row, RepeatButton)))
            repeat->setText(running ? QStringLiteral("Stop") : QStringLiteral("Repeat"));
        // The count comes from the job and not the entry, so a row without a job shows nothing.
        const QString sent = job ? QString::number(job->done.load()) : QString();
        if (QTableWidgetItem* item = m_grdSendList->item(row, Sent); item && item->text() != sent)
            item->setText(sent);
    }
}

// Copies the current entry's settings into the boxes, ready for applyRepeat(). The name box is
// left alone, as it names the next entry to be added.
void frmSendList::showSelected() {
    const int row = m_grdSendList->currentRow();
    const std::vector<SendEntry>& entries = modEmulationCalls::SendList();
    // The current row is -1 when there is none, and it can lie past the end while the list and the
    // table differ in length.
    if (row < 0 || std::size_t(row) >= entries.size())
        return;
    const SendEntry& entry = entries[std::size_t(row)];
    m_txtEvery->setValue(entry.repeatMs);
    // The smaller value is taken in 64 bits before narrowing to int, so a count of 5,000,000,000
    // shows as the box's maximum of 1,000,000,000 and does not wrap.
    m_txtTimes->setValue(int(std::min<qint64>(entry.times, m_txtTimes->maximum())));
    m_chkOnOpen->setChecked(entry.onOpen);
}

void frmSendList::addSendString() {
    const std::size_t before = modEmulationCalls::SendList().size();
    modEmulationCalls::AddComposerString(m_txtEntryName->text());
    // The list's size tells whether an entry was added. If it is unchanged, going on would
    // overwrite the settings of the entry that was already last.
    if (modEmulationCalls::SendList().size() == before)
        return;
    // This relies on the new entry being appended. The reference holds only until the list next
    // changes size.
    SendEntry& entry = modEmulationCalls::SendList().back();
    entry.repeatMs = m_txtEvery->value();
    entry.times = m_txtTimes->value();
    entry.onOpen = m_chkOnOpen->isChecked();
    refresh();
    // The old size is the new entry's index: with 3 entries before, the new one is row 3.
    m_grdSendList->selectRow(int(before));
}

// Writes the boxes to the current entry, leaving its name and bytes as they were. Nothing here
// starts or stops a repeat.
void frmSendList::applyRepeat() {
    const int row = m_grdSendList->currentRow();
    std::vector<SendEntry>& entries = modEmulationCalls::SendList();
    if (row < 0 || std::size_t(row) >= entries.size())
        return;
    SendEntry& entry = entries[std::size_t(row)];
    entry.repeatMs = m_txtEvery->value();
    entry.times = m_txtTimes->value();
    entry.onOpen = m_chkOnOpen->isChecked();
    refresh();
    m_grdSendList->selectRow(row);
}

void frmSendList::removeEntry() {
    const int row = m_grdSendList->currentRow();
    // Later entries move up by one. Without the refill, after removing entry 1 the button still
    // labelled for old entry 2 would send old entry 3. With no current row, the index passed is
    // -1.
    modEmulationCalls::RemoveEntry(row);
    refresh();
}

// Asks for the job again because the caption can be a timer tick old.
void frmSendList::repeatClicked(int row) {
    const std::shared_ptr<SendJob> job = modEmulationCalls::RepeatOf(row);
    if (job && job->running)
        modEmulationCalls::StopRepeat(row);
    else
        modEmulationCalls::StartRepeat(row);
    refreshRunning();
}

// Meant for the window's single buttons: the row buttons share one name per column, so a name
// can't pick out a row.
QPushButton* frmSendList::button(const QString& name) const {
    return findChild<QPushButton*>(name);
}
