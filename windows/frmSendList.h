#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The send list: saved sends with a Send button and an optional repeat each, out of the main
// port, and the list's file.
class frmSendList : public QWidget {
    Q_OBJECT
public:
    frmSendList();

    [[nodiscard]] QTableWidget* grdSendList() const { return m_grdSendList; }
    [[nodiscard]] QPushButton* button(const QString& name) const;

    // The list from the entries.
    void refresh();
    // Each entry's repeat state and count.
    void refreshRunning();
    void showSelected();
    void addSendString();
    void applyRepeat();
    void removeEntry();
    void repeatClicked(int row);

private:
    QTableWidget* m_grdSendList = nullptr;
    QLineEdit* m_txtEntryName = nullptr;
    QSpinBox* m_txtEvery = nullptr;
    QSpinBox* m_txtTimes = nullptr;
    QCheckBox* m_chkOnOpen = nullptr;
};
