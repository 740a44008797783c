/*
 * Declares the main window, which holds two MSComm objects by value and a WindowsFrontend through
 * a unique_ptr, and hands its child controls to other code through plain getters. MSComm therefore
 * needs its full header here, while the controls are only forward-declared, so code that uses one
 * must include that control's own header. The control pointers start as null and point to nothing
 * until the window has been laid out.
 */
#pragma once

#include "serial/MSComm.h"

#include <QMainWindow>

#include <array>
#include <memory>

class LedShape;
class LogView;
class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class StatusPane;
class WindowsFrontend;

// The working window: the composer, the main receive log, the LEDs, the status line, the
// menus, the two serial controls and the two timers that drive all continuous work.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    frmMain();
    // Needs a definition where WindowsFrontend is complete, because destroying m_frontend deletes
    // that type.
    ~frmMain() override;

    // The index is not checked and must be 0 to 3.
    [[nodiscard]] LedShape* led(int index) const { return m_leds[index]; }
    [[nodiscard]] LedShape* ledMainPortTxActivity() const { return m_leds[0]; }
    [[nodiscard]] QLineEdit* txtASCIIValueEntry() const { return m_txtASCIIValueEntry; }
    [[nodiscard]] QLineEdit* txtCharCodeValueEntry() const { return m_txtCharCodeValueEntry; }
    [[nodiscard]] QLineEdit* txtStringToSend() const { return m_txtStringToSend; }
    // Returns a copy of the separately stored bytes, not what the txtStringToSend box shows.
    [[nodiscard]] QByteArray stringToSendText() const { return m_stringToSendText; }
    void setStringToSendText(const QByteArray& rendering);
    [[nodiscard]] QLabel* lblByteCount() const { return m_lblByteCount; }
    [[nodiscard]] LogView* txtReceiveData() const { return m_txtReceiveData; }
    [[nodiscard]] QCheckBox* chkViewHexWindow() const { return m_chkViewHexWindow; }
    [[nodiscard]] QCheckBox* chkViewPassthruData() const { return m_chkViewPassthruData; }
    [[nodiscard]] StatusPane* statusPane() const { return m_statusPane; }
    [[nodiscard]] QPushButton* button(const QString& name) const;
    [[nodiscard]] QAction* menuItem(const QString& name) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void layOutPortActivity();
    void layOutCommonCharacterCodes();
    void layOutDataToSend();
    void layOutReceiveData();
    void buildMenus();
    void bindTimers();
    void load();

    QPushButton* addButton(QWidget* parent, const char* name, const QString& caption,
                           const QRect& place);

    // Members are destroyed in reverse order, so the frontend declared below goes before the two
    // ports.
    MSComm m_MSComm1;
    MSComm m_MSComm2;
    std::unique_ptr<WindowsFrontend> m_frontend;

    QWidget* m_client = nullptr;
    std::array<LedShape*, 4> m_leds{};
    QLineEdit* m_txtASCIIValueEntry = nullptr;
    QLineEdit* m_txtCharCodeValueEntry = nullptr;
    QLineEdit* m_txtStringToSend = nullptr;
    QByteArray m_stringToSendText;
    QLabel* m_lblByteCount = nullptr;
    LogView* m_txtReceiveData = nullptr;
    QCheckBox* m_chkViewHexWindow = nullptr;
    QCheckBox* m_chkViewPassthruData = nullptr;
    StatusPane* m_statusPane = nullptr;
    QTimer* m_tmrIncomingData = nullptr;
    QTimer* m_tmrGetMainFormPosition = nullptr;
};
