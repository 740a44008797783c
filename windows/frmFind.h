#pragma once

#include "serial/LogSearch.h"

#include <QDialog>

#include <array>
#include <optional>

class LogView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class ReceiveLog;

// Find: text as the logs show it, or hex bytes, in the main or the pass-through port's log.
// A match is selected and scrolled into view in every box of that log. Modeless.
class frmFind : public QDialog {
    Q_OBJECT
public:
    frmFind();

    // Shows the window for the log of that box (none: as it was), the entry ready to type in.
    void showFor(const LogView* view);

    [[nodiscard]] QLineEdit* txtFindWhat() const { return m_txtFindWhat; }
    [[nodiscard]] QRadioButton* optFindAs(int index) const { return m_optFindAs[index]; }
    [[nodiscard]] QRadioButton* optFindIn(int index) const { return m_optFindIn[index]; }
    [[nodiscard]] QCheckBox* chkMatchCase() const { return m_chkMatchCase; }
    [[nodiscard]] QLabel* lblFindResult() const { return m_lblFindResult; }
    [[nodiscard]] QPushButton* cmdFindNext() const { return m_cmdFindNext; }
    [[nodiscard]] QPushButton* cmdFindPrevious() const { return m_cmdFindPrevious; }
    [[nodiscard]] QPushButton* cmdClose() const { return m_cmdClose; }

    // What the entry asks for as a byte pattern; empty with the reason in problem otherwise.
    [[nodiscard]] LogSearch::Pattern pattern(QString& problem) const;

private:
    void layOut();
    void place();
    void find(bool forward);
    [[nodiscard]] ReceiveLog& chosenLog() const;

    QLineEdit* m_txtFindWhat = nullptr;
    std::array<QRadioButton*, 2> m_optFindAs{};
    std::array<QRadioButton*, 2> m_optFindIn{};
    QCheckBox* m_chkMatchCase = nullptr;
    QLabel* m_lblFindResult = nullptr;
    QPushButton* m_cmdFindNext = nullptr;
    QPushButton* m_cmdFindPrevious = nullptr;
    QPushButton* m_cmdClose = nullptr;
};
