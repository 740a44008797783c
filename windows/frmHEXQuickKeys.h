#pragma once

#include <QWidget>

#include <array>

class QGroupBox;
class QPushButton;

// A key for every byte value 00 to FF; a click adds that byte to the send string.
class frmHEXQuickKeys : public QWidget {
    Q_OBJECT
public:
    frmHEXQuickKeys();

    [[nodiscard]] QGroupBox* Frame1() const { return m_Frame1; }
    [[nodiscard]] QPushButton* cmdHEXValueInsert(int index) const {
        return m_cmdHEXValueInsert[static_cast<std::size_t>(index)];
    }

private:
    void cmdHEXValueInsert_Click(int index);

    QGroupBox* m_Frame1 = nullptr;
    std::array<QPushButton*, 256> m_cmdHEXValueInsert{};
};
