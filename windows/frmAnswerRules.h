#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
struct AnswerRule;

// The answer rules: the list with each rule's enable box and fire count, the fields of the rule
// being written, the rate guard, and the rules' file.
class frmAnswerRules : public QWidget {
    Q_OBJECT
public:
    frmAnswerRules();

    [[nodiscard]] QTableWidget* grdRules() const { return m_grdRules; }
    [[nodiscard]] QPushButton* button(const QString& name) const;
    [[nodiscard]] QLineEdit* field(const QString& name) const;

    // The list from the rules in use.
    void refresh();
    // The fire counts and the guard's count.
    void refreshCounts();
    // The fields from the selected rule.
    void showSelected();
    // The fields as a new rule after the list, or in place of the selected one.
    void addRule();
    void replaceRule();
    void removeRule();
    void moveRule(int by);
    void enableClicked(int row);
    void rateChanged();

private:
    void layOutEditor();
    [[nodiscard]] AnswerRule fromFields() const;

    QTableWidget* m_grdRules = nullptr;
    QLineEdit* m_txtName = nullptr;
    QComboBox* m_cboPort = nullptr;
    QLineEdit* m_txtPattern = nullptr;
    QLineEdit* m_txtAnswer = nullptr;
    QSpinBox* m_txtDelay = nullptr;
    QComboBox* m_cboFires = nullptr;
    QSpinBox* m_txtMaxFires = nullptr;
    QComboBox* m_cboRequest = nullptr;
    QSpinBox* m_txtRate = nullptr;
    QLabel* m_lblGuarded = nullptr;
};
