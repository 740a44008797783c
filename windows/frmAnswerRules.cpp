/*
 * Builds the window that edits the emulation's answer rules and carries out its buttons. The rules
 * live behind modEmulationCalls::Rules(); the table and the fields only show copies. An edit
 * copies the whole list, changes the copy and hands it back through apply. Once it is accepted,
 * refresh redraws the table, and add, replace and move then select the rule they touched, which
 * refills the fields. Enable boxes and the rate limit go straight to the rules, while a timer
 * keeps the counts current. Signal blockers keep the window's own updates from coming back as user
 * edits.
 */
#include "windows/frmAnswerRules.h"

#include "windows/frmMain.h"
#include "windows/modEmulationWindowCalls.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/PushButton.h"
#include "windows/toolkit/Twips.h"

#include "serial/modEmulationCalls.h"

#include <QCheckBox>
#include <QComboBox>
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

// Sizes and positions here are in twips, 1440 to the inch, so at 96 dots per inch this width comes
// to 702 pixels.
constexpr double ClientWidth = 10530;
constexpr double ClientHeight = 6195;
// Further from the main window's corner than the monitor, so that all title bars show.
constexpr double Cascade = 900;

// The order must match the header labels and the texts built in refresh. Count is the column of
// fire counts, index 8; Columns follows it and so is the number of columns, 9.
enum Column { On, Name, Port, Pattern, Answer, Delay, Fires, Request, Count, Columns };

QLineEdit* lineEdit(QWidget* parent, const char* name, const QString& spoken,
                    const QString& toolTip) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(spoken);
    box->setToolTip(toolTip);
    return box;
}

QComboBox* comboBox(QWidget* parent, const char* name, const QString& spoken,
                    const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(spoken);
    box->addItems(items);
    return box;
}

// Setting the range clamps the value at once: a new box holds 0, so one with a lower bound of 1
// moves to 1 here, before a caller can connect valueChanged.
QSpinBox* spinBox(QWidget* parent, const char* name, const QString& spoken, int low, int high) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(spoken);
    box->setRange(low, high);
    return box;
}

// Shared by the pattern and the answer field. Backslashes are doubled for C++, so the user reads
// one before xHH and two in the brackets.
const QString NotationHelp = QStringLiteral(
    "Text with \\xHH for any byte (\\\\ a backslash), or \"hex:\" and hex pairs; ?? is any one "
    "byte; may end in {sum8}, {xor8}, {crc16modbus} or {crc16ccitt}");

// The number shows only under AtMost, where a maxFires of 5 reads "at most 5"; with the other
// limits it stays out of sight.
QString firesText(const AnswerRule& rule) {
    switch (rule.limit) {
    case AnswerRule::Limit::Always:
        return QStringLiteral("every time");
    case AnswerRule::Limit::Once:
        return QStringLiteral("once");
    case AnswerRule::Limit::AtMost:
        return QStringLiteral("at most %1").arg(rule.maxFires);
    }
    // Reached only by a value outside the three enumerators; the cell is then blank.
    return {};
}

} // namespace

frmAnswerRules::frmAnswerRules() {
    setWindowTitle(QStringLiteral("Answer Rules"));
    // CustomizeWindowHint drops the default title-bar buttons, so just those listed appear. There
    // is no maximise button, as the client size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setFont(Fonts::arial(8.25));
    Forms::setFixedClientSize(*this, ClientWidth, ClientHeight);

    m_grdRules = new QTableWidget(0, Columns, this);
    m_grdRules->setObjectName(QStringLiteral("grdRules"));
    m_grdRules->setHorizontalHeaderLabels(
        {QStringLiteral("On"), QStringLiteral("Name"), QStringLiteral("Port"),
         QStringLiteral("Pattern"), QStringLiteral("Answer"), QStringLiteral("Delay"),
         QStringLiteral("Fires"), QStringLiteral("Request"), QStringLiteral("Count")});
    m_grdRules->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grdRules->setSelectionMode(QAbstractItemView::SingleSelection);
    // This stops typing in the cells but not ticking the On boxes, which depend on their item
    // flags.
    m_grdRules->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grdRules->verticalHeader()->hide();
    m_grdRules->horizontalHeader()->setStretchLastSection(true);
    // These widths add up to 10000 of the table's 10290 twips. Count is not listed because the
    // stretched last section takes what is left.
    for (const auto& [column, width] : {std::pair{On, 450},
                                        {Name, 1500},
                                        {Port, 900},
                                        {Pattern, 2400},
                                        {Answer, 2400},
                                        {Delay, 600},
                                        {Fires, 1000},
                                        {Request, 750}})
        m_grdRules->setColumnWidth(column, Twips::toPixels(width));
    Controls::nameScrollingBox(m_grdRules, QStringLiteral("Answer rules"));
    place(m_grdRules, 120, 120, 10290, 3015);
    connect(m_grdRules, &QTableWidget::itemSelectionChanged, this, [this] { showSelected(); });
    // itemChanged reports a change to any cell, so the column is checked before it is taken as a
    // click on an enable box.
    connect(m_grdRules, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == On)
            enableClicked(item->row());
    });

    // The editor must exist before refresh runs, since refresh writes to m_txtRate and
    // m_lblGuarded.
    layOutEditor();
    refresh();

    auto* tmrCounts = new QTimer(this);
    // Counts rise without any action in this window, so they are polled four times a second.
    tmrCounts->setInterval(250);
    connect(tmrCounts, &QTimer::timeout, this, [this] { refreshCounts(); });
    tmrCounts->start();
    Forms::cascade(*this, Forms::existing<frmMain>(), Cascade);
}

// Creates the fields and buttons below the table and connects them. It is called once, from the
// constructor; the fields start without a rule and are filled when a row is selected.
void frmAnswerRules::layOutEditor() {
    caption(this, "lblName", QStringLiteral("Name:"), 120, 3300, 840);
    m_txtName = lineEdit(this, "txtName", QStringLiteral("Rule name"), {});
    place(m_txtName, 1020, 3255, 3000, 315);
    caption(this, "lblPort", QStringLiteral("Watches:"), 4140, 3300, 840);
    // showSelected and fromFields rely on this order: index 0 is the main port, 1 the pass-through
    // port.
    m_cboPort = comboBox(this, "cboPort", QStringLiteral("Port the rule watches"),
                         {QStringLiteral("Main port"), QStringLiteral("Pass-through port")});
    place(m_cboPort, 5040, 3255, 1800, 315);
    caption(this, "lblDelay", QStringLiteral("Delay (ms):"), 6960, 3300, 1080);
    m_txtDelay = spinBox(this, "txtDelay", QStringLiteral("Answer delay in milliseconds"), 0,
                         AnswerRules::maxDelayMs);
    place(m_txtDelay, 8100, 3255, 1095, 315);

    caption(this, "lblPattern", QStringLiteral("Pattern:"), 120, 3720, 840);
    m_txtPattern = lineEdit(this, "txtPattern", QStringLiteral("Pattern"), NotationHelp);
    m_txtPattern->setFont(Fonts::terminal(9));
    place(m_txtPattern, 1020, 3675, 9390, 315);
    caption(this, "lblAnswer", QStringLiteral("Answer:"), 120, 4140, 840);
    m_txtAnswer = lineEdit(this, "txtAnswer", QStringLiteral("Answer"), NotationHelp);
    m_txtAnswer->setFont(Fonts::terminal(9));
    place(m_txtAnswer, 1020, 4095, 9390, 315);

    caption(this, "lblFires", QStringLiteral("Fires:"), 120, 4560, 840);
    // The index is cast straight to and from AnswerRule::Limit, so the items must stay in the
    // order of its enumerators' values.
    m_cboFires =
        comboBox(this, "cboFires", QStringLiteral("How often the rule may answer"),
                 {QStringLiteral("Every time"), QStringLiteral("Once"), QStringLiteral("At most")});
    place(m_cboFires, 1020, 4515, 1500, 315);
    m_txtMaxFires = spinBox(this, "txtMaxFires", QStringLiteral("Most answers"), 1, 1000000000);
    place(m_txtMaxFires, 2580, 4515, 1095, 315);
    caption(this, "lblRequest", QStringLiteral("Request:"), 3780, 4560, 840);
    // Index 0 stands for passOn true and index 1 for false.
    m_cboRequest = comboBox(this, "cboRequest", QStringLiteral("What the request does"),
                            {QStringLiteral("Passes on"), QStringLiteral("Is held back")});
    m_cboRequest->setToolTip(
        QStringLiteral("With a pass-through port: whether the request goes on to the other port"));
    place(m_cboRequest, 4680, 4515, 1800, 315);

    // Each left edge is 1215 after the last: a width of 1095 and a gap of 120, so 120 is followed
    // by 1335.
    const struct {
        const char* name;
        const char* text;
        double left;
    } editing[] = {{"cmdAddRule", "&Add", 120},
                   {"cmdReplaceRule", "&Replace", 1335},
                   {"cmdRemoveRule", "Re&move", 2550},
                   {"cmdRuleUp", "&Up", 3765},
                   {"cmdRuleDown", "&Down", 4980}};
    for (const auto& row : editing)
        pushButton(this, row.name, QString::fromLatin1(row.text),
                   Twips::rect(row.left, 5010, 1095, 345));
    // The buttons are looked up by object name, so the names here must match those given above; a
    // misspelt one would leave its button doing nothing.
    connect(button(QStringLiteral("cmdAddRule")), &QPushButton::clicked, this,
            [this] { addRule(); });
    connect(button(QStringLiteral("cmdReplaceRule")), &QPushButton::clicked, this,
            [this] { replaceRule(); });
    connect(button(QStringLiteral("cmdRemoveRule")), &QPushButton::clicked, this,
            [this] { removeRule(); });
    connect(button(QStringLiteral("cmdRuleUp")), &QPushButton::clicked, this,
            [this] { moveRule(-1); });
    connect(button(QStringLiteral("cmdRuleDown")), &QPushButton::clicked, this,
            [this] { moveRule(1); });

    caption(this, "lblRate", QStringLiteral("Answers per second, at most:"), 120, 5580, 2400);
    m_txtRate = spinBox(this, "txtRate", QStringLiteral("Answers per second at most"), 1, 1000000);
    m_txtRate->setToolTip(
        QStringLiteral("The rate guard: stops two emulators from answering each other forever"));
    place(m_txtRate, 2580, 5535, 1095, 315);
    // With the spin box's default keyboard tracking, each keystroke counts as a change: typing 250
    // sets the limit to 2, then 25, then 250.
    connect(m_txtRate, &QSpinBox::valueChanged, this, [this] { rateChanged(); });
    m_lblGuarded = Controls::label(this, "lblGuarded", {}, Fonts::arial(8.25));
    m_lblGuarded->setAccessibleName(QStringLiteral("Answers held by the rate guard"));
    place(m_lblGuarded, 3780, 5580, 2280, 255);
    pushButton(this, "cmdResetCounts", QStringLiteral("Reset &Counts"),
               Twips::rect(6195, 5535, 1335, 345));
    pushButton(this, "cmdLoadRules", QStringLiteral("&Load..."),
               Twips::rect(7635, 5535, 1335, 345));
    pushButton(this, "cmdSaveRules", QStringLiteral("&Save..."),
               Twips::rect(9075, 5535, 1335, 345));
    // Nothing is redrawn here; the zeroed counts appear at the next timer tick, at most about a
    // quarter of a second later.
    connect(button(QStringLiteral("cmdResetCounts")), &QPushButton::clicked, this,
            [] { modEmulationCalls::Rules()->resetCounts(); });
    connect(button(QStringLiteral("cmdLoadRules")), &QPushButton::clicked, this,
            [this] { modEmulationWindowCalls::LoadRules(*this); });
    connect(button(QStringLiteral("cmdSaveRules")), &QPushButton::clicked, this,
            [this] { modEmulationWindowCalls::SaveRules(*this); });
}

// Rebuilds each row from a copy of the list, so it suits any change, whether in number, order or
// content. The editor fields, apart from the rate, are left alone.
void frmAnswerRules::refresh() {
    const std::vector<AnswerRule> rules = modEmulationCalls::Rules()->rules();
    // Without this, filling the On cells would raise itemChanged and send each state back through
    // enableClicked. It also holds back selection changes, so showSelected does not run during a
    // refresh.
    const QSignalBlocker quiet(m_grdRules);
    m_grdRules->setRowCount(int(rules.size()));
    for (int row = 0; row < int(rules.size()); ++row) {
        const AnswerRule& rule = rules[std::size_t(row)];
        auto* on = new QTableWidgetItem;
        on->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        on->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
        // The table owns its items and deletes the one that was in this cell before.
        m_grdRules->setItem(row, On, on);
        const QString texts[] = {rule.name,
                                 rule.side == RuleSide::Main ? QStringLiteral("main")
                                                             : QStringLiteral("pass-through"),
                                 rule.pattern,
                                 rule.answer,
                                 QString::number(rule.delayMs),
                                 firesText(rule),
                                 rule.passOn ? QStringLiteral("passes") : QStringLiteral("held"),
                                 QStringLiteral("0")};
        // The On cell is already set, so texts starts at Name: column 1 takes texts[0] and Count,
        // column 8, takes texts[7].
        for (int column = Name; column < Columns; ++column)
            m_grdRules->setItem(row, column, new QTableWidgetItem(texts[column - Name]));
    }
    // Showing the limit must not set it again through rateChanged.
    const QSignalBlocker quietRate(m_txtRate);
    m_txtRate->setValue(modEmulationCalls::Rules()->rateLimit());
    // Replaces the "0" placeholders right away, so the counts do not flicker to zero until the
    // next tick.
    refreshCounts();
}

// Runs on each timer tick and at the end of refresh. It writes a text only when it differs, which
// spares the table and the label needless repaints.
void frmAnswerRules::refreshCounts() {
    const std::vector<qint64> counts = modEmulationCalls::Rules()->fireCounts();
    const QSignalBlocker quiet(m_grdRules);
    // The rules may have changed since the table was last filled, so the shorter of the two
    // lengths ends the loop.
    for (int row = 0; row < m_grdRules->rowCount() && std::size_t(row) < counts.size(); ++row)
        if (QTableWidgetItem* item = m_grdRules->item(row, Count);
            item && item->text() != QString::number(counts[std::size_t(row)]))
            item->setText(QString::number(counts[std::size_t(row)]));
    const QString guarded =
        QStringLiteral("Held by the guard: %1").arg(modEmulationCalls::Rules()->guarded());
    if (m_lblGuarded->text() != guarded)
        m_lblGuarded->setText(guarded);
}

// Runs when the selection changes. With no current row, or one beyond the list, the fields keep
// what they hold, so a half-written rule is not lost.
void frmAnswerRules::showSelected() {
    const int row = m_grdRules->currentRow();
    const std::vector<AnswerRule> rules = modEmulationCalls::Rules()->rules();
    if (row < 0 || std::size_t(row) >= rules.size())
        return;
    const AnswerRule& rule = rules[std::size_t(row)];
    m_txtName->setText(rule.name);
    m_cboPort->setCurrentIndex(rule.side == RuleSide::Pass ? 1 : 0);
    m_txtPattern->setText(rule.pattern);
    m_txtAnswer->setText(rule.answer);
    m_txtDelay->setValue(rule.delayMs);
    m_cboFires->setCurrentIndex(int(rule.limit));
    m_txtMaxFires->setValue(rule.maxFires);
    m_cboRequest->setCurrentIndex(rule.passOn ? 0 : 1);
}

// The reverse of showSelected. The enabled flag has no field here and keeps the default of
// AnswerRule; replaceRule puts the old one back.
AnswerRule frmAnswerRules::fromFields() const {
    AnswerRule rule;
    rule.name = m_txtName->text();
    rule.side = m_cboPort->currentIndex() == 1 ? RuleSide::Pass : RuleSide::Main;
    rule.pattern = m_txtPattern->text();
    rule.answer = m_txtAnswer->text();
    rule.delayMs = m_txtDelay->value();
    // A combo box without a choice has index -1, which is taken as the first limit.
    rule.limit = AnswerRule::Limit(std::max(0, m_cboFires->currentIndex()));
    rule.maxFires = m_txtMaxFires->value();
    rule.passOn = m_cboRequest->currentIndex() != 1;
    return rule;
}

namespace {

// The edited list in use, or says why not and changes nothing.
bool apply(const std::vector<AnswerRule>& rules) {
    // setRules returns the reason for a refusal, so an empty text means that the list was
    // accepted.
    const QString refused = modEmulationCalls::Rules()->setRules(rules);
    if (!refused.isEmpty())
        MessageBox::show(refused, QStringLiteral("Rule Error"));
    return refused.isEmpty();
}

} // namespace

// A refused rule stays in the fields for correction, because neither the table nor the selection
// is touched.
void frmAnswerRules::addRule() {
    std::vector<AnswerRule> rules = modEmulationCalls::Rules()->rules();
    rules.push_back(fromFields());
    if (apply(rules)) {
        refresh();
        // The list already includes the new rule, so its row is size - 1: the third rule is row 2.
        m_grdRules->selectRow(int(rules.size()) - 1);
    }
}

void frmAnswerRules::replaceRule() {
    std::vector<AnswerRule> rules = modEmulationCalls::Rules()->rules();
    const int row = m_grdRules->currentRow();
    if (row < 0 || std::size_t(row) >= rules.size())
        return;
    // Replacing a rule that is switched off must not switch it on, so its state is carried over.
    const bool enabled = rules[std::size_t(row)].enabled;
    rules[std::size_t(row)] = fromFields();
    rules[std::size_t(row)].enabled = enabled;
    if (apply(rules)) {
        refresh();
        m_grdRules->selectRow(row);
    }
}

// The fields are not refilled afterwards, so they still hold the removed rule and Add can put it
// back at the end of the list.
void frmAnswerRules::removeRule() {
    std::vector<AnswerRule> rules = modEmulationCalls::Rules()->rules();
    const int row = m_grdRules->currentRow();
    if (row < 0 || std::size_t(row) >= rules.size())
        return;
    rules.erase(rules.begin() + row);
    if (apply(rules))
        refresh();
}

// Swaps the selected rule with its neighbour; by is -1 for up and 1 for down. Whole rules change
// places, enabled flags included.
void frmAnswerRules::moveRule(int by) {
    std::vector<AnswerRule> rules = modEmulationCalls::Rules()->rules();
    const int row = m_grdRules->currentRow();
    const int to = row + by;
    // Both rows must exist. In a list of three, moving row 2 down gives 3 and is ignored, as is
    // moving row 0 up.
    if (row < 0 || to < 0 || std::size_t(row) >= rules.size() || std::size_t(to) >= rules.size())
        return;
    std::swap(rules[std::size_t(row)], rules[std::size_t(to)]);
    if (apply(rules)) {
        refresh();
        // The selection follows the rule, so repeated clicks carry the same one further.
        m_grdRules->selectRow(to);
    }
}

// Passes on one flag without going through apply, and needs no refresh because the box already
// shows the new state.
void frmAnswerRules::enableClicked(int row) {
    modEmulationCalls::Rules()->setEnabled(row,
                                           m_grdRules->item(row, On)->checkState() == Qt::Checked);
}

void frmAnswerRules::rateChanged() {
    modEmulationCalls::Rules()->setRateLimit(m_txtRate->value());
}

// Returns null when no button has that name; the button still belongs to the window.
QPushButton* frmAnswerRules::button(const QString& name) const {
    return findChild<QPushButton*>(name);
}

QLineEdit* frmAnswerRules::field(const QString& name) const {
    return findChild<QLineEdit*>(name);
}
